/*
 * Runs the real update engine against a local HTTP server whose answers the tests control.
 * ServeurJeu builds its manifest from the same map that supplies the file contents, so sizes and
 * digests agree unless a test replaces an answer. Requests arrive on several server threads, so
 * the counters, the recorded requests and the configuration share one mutex. A run goes from
 * nouvel_etat to maj_jeu, which reports its progress through FauxEmetteur; the results are then
 * read as copies taken under a lock.
 */
#include "installation/banc.h"

#include <algorithm>
#include <format>
#include <random>

#include "commun/etat_essai.h"
#include "commun/processus.h"
#include "installation/maj_jeu.h"
#include "socle/json.h"
#include "socle/sha256.h"

namespace ls::test {

// The returned function captures this, so the collector must outlive each copy of it. Both vectors
// grow under the same lock, which keeps index i of one matching index i of the other.
Emetteur FauxEmetteur::fonction() {
  return [this](const ProgressionJeu& p) {
    std::lock_guard g(m_);
    evenements_.push_back(p);
    instants_.push_back(std::chrono::steady_clock::now());
  };
}

std::vector<std::chrono::steady_clock::time_point> FauxEmetteur::instants() const {
  std::lock_guard g(m_);
  return instants_;
}

std::vector<ProgressionJeu> FauxEmetteur::evenements() const {
  std::lock_guard g(m_);
  return evenements_;
}

std::vector<std::string> FauxEmetteur::etapes() const {
  std::vector<std::string> sortie;
  // No lock is taken here because evenements() takes it and returns a copy; locking m_ around that
  // call would deadlock, as the mutex is not recursive.
  for (const auto& e : evenements()) sortie.push_back(e.etape);
  return sortie;
}

// The map iterates in path order, so equal input gives equal text, which a signature depends on.
// For build "b7" and a file "a" holding "xyz", the text starts with
// {"build":"b7","fichiers":{"a":{"taille":3, and the digest follows.
std::string manifeste_de(const std::string& build, const std::map<std::string, std::string>& fichiers) {
  std::string texte = R"({"build":)" + json::litteral(build) + R"(,"fichiers":{)";
  bool premier = true;
  for (const auto& [chemin, contenu] : fichiers) {
    if (!premier) texte += ",";
    premier = false;
    texte += json::litteral(chemin) + R"(:{"taille":)" + std::to_string(contenu.size()) + R"(,"sha256":")" +
             Sha256::de(contenu) + R"("})";
  }
  return texte + "}}";
}

ServeurJeu::ServeurJeu() {
  // More threads than the engine's eight downloads, so that too many at once would show.
  serveur_.srv.new_task_queue = [] { return new httplib::ThreadPool(24); };
  serveur_.srv.Get(R"(/v2/.*)", [this](const httplib::Request& req, httplib::Response& res) { repondre(req, res); });
  serveur_.demarrer();
}

ServeurJeu::~ServeurJeu() = default;

void ServeurJeu::repondre(const httplib::Request& req, httplib::Response& res) {
  // Drops the four characters of "/v2/", which the route pattern guarantees: "/v2/version.json"
  // becomes "version.json".
  std::string chemin = req.path.substr(4);
  Traitement special;
  std::unique_lock g(m_);
  if (chemin == "version.json") {
    documents_.push_back(req);
    int n = ++nb_version_;
    // This hook and the manifest one run with m_ held, so they must not call nb_version() or
    // another accessor that locks it.
    if (version) return version(n, res);
    res.set_content(R"({"build":)" + json::litteral(build_version) + "}", "application/json");
    return;
  }
  if (chemin == "manifeste.json") {
    documents_.push_back(req);
    int n = ++nb_manifeste_;
    // Wakes attendre_manifestes, which can go on only once this request has released the lock.
    cv_.notify_all();
    if (manifeste) return manifeste(n, res);
    res.set_content(manifeste_de(build_manifeste, fichiers), "application/json");
    return;
  }
  if (chemin == "manifeste.json.minisig") {
    documents_.push_back(req);
    ++nb_signature_;
    if (!signature) {
      res.status = 404;
      return;
    }
    // The signed text is rebuilt from the current fields, so it matches the default manifest and
    // not one supplied by the manifeste hook.
    res.set_content(signature(manifeste_de(build_manifeste, fichiers)), "application/octet-stream");
    return;
  }
  cibles_.push_back(req.target);
  if (auto it = speciaux.find(chemin); it != speciaux.end()) {
    // Copied under the lock, so the call below stays valid even if a test changes the map
    // meanwhile. A special answer wins over an entry of the same path in fichiers.
    special = it->second;
  } else if (auto f = fichiers.find(chemin); f != fichiers.end()) {
    res.set_content(f->second, "application/octet-stream");
    return;
  } else {
    res.status = 404;
    return;
  }
  g.unlock();  // a special answer may wait for other requests
  special(req, res);
}

int ServeurJeu::nb_version() const {
  std::lock_guard g(m_);
  return nb_version_;
}

int ServeurJeu::nb_manifeste() const {
  std::lock_guard g(m_);
  return nb_manifeste_;
}

int ServeurJeu::nb_signature() const {
  std::lock_guard g(m_);
  return nb_signature_;
}

bool ServeurJeu::attendre_manifestes(int n, std::chrono::milliseconds limite) const {
  std::unique_lock g(m_);
  // The predicate is tested before waiting, so a count already reached returns at once.
  return cv_.wait_for(g, limite, [&] { return nb_manifeste_ >= n; });
}

std::vector<std::string> ServeurJeu::cibles_fichiers() const {
  std::lock_guard g(m_);
  return cibles_;
}

std::vector<httplib::Request> ServeurJeu::requetes_documents() const {
  std::lock_guard g(m_);
  return documents_;
}

std::string script(size_t lignes, int graine) {
  // A fixed seed makes the text repeatable, and the line number in each variable name keeps the
  // lines distinct.
  std::mt19937 alea(graine);
  std::string texte;
  for (size_t i = 0; i < lignes; ++i) texte += std::format("let v{} = {} * calcul({});\n", i, alea() % 1000, alea());
  return texte;
}

std::string edite(std::string texte) {
  // The step is recomputed from the growing text. With 4200 bytes and 30 added each time, the
  // insertions land at 600, 1305, 2015, 2730 and 3450.
  for (size_t fois = 0, pos = texte.size() / 7; fois < 5; ++fois, pos += texte.size() / 6) {
    texte.insert(std::min(pos, texte.size()), "// réglage du vent, corrigé\n");
  }
  return texte;
}

std::shared_ptr<Etat> nouvel_etat(const std::string& serveur, const fs::path& racine) {
  Delais delais;
  delais.pause_attente = std::chrono::milliseconds(50);
  delais.silence = std::chrono::seconds(5);
  delais.connexion = std::chrono::seconds(2);
  auto etat = creer_etat(serveur, racine, Diag::Non, delais);
  fs::create_directories(racine / "fichiers");
  return etat;
}

std::map<std::string, std::string> arborescence(const fs::path& dossier) {
  std::map<std::string, std::string> sortie;
  std::error_code ec;
  // A folder that cannot be opened sets ec and gives an empty map instead of an exception.
  for (fs::recursive_directory_iterator it(dossier, ec), fin; !ec && it != fin; it.increment(ec)) {
    auto relatif = fs::relative(it->path(), dossier).generic_string();
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be listed as a folder.
    if (it->is_symlink()) {
      sortie[relatif + "@"] = fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      sortie[relatif + "/"] = "";
    } else {
      sortie[relatif] = lire_fichier(it->path());
    }
  }
  return sortie;
}

std::expected<std::string, EchecMajJeu> installer_publication(const fs::path& sortie, const fs::path& jeu,
                                                              std::optional<minisign::ClePublique> cle) {
  Serveur serveur;
  EXPECT_TRUE(serveur.srv.set_mount_point("/v2", sortie.string())) << sortie;
  serveur.demarrer();
  auto etat = nouvel_etat(serveur.url("/v2/"), jeu);
  etat->cle_publication = std::move(cle);
  FauxEmetteur emetteur;
  auto r = maj_jeu(*etat, emetteur.fonction());
  etat.reset();  // closes the pooled connections, so the server stops at once
  return r;
}

std::pair<int, std::string> executer_publier(const std::string& arguments, std::string_view entree) {
  return shell(std::string(LS_PUBLIER) + " " + arguments, entree);
}

Resultat<std::string> AvecServeurJeu::lancer() {
  auto r = maj_jeu(*etat, emetteur.fonction());
  // Keeps only the message text of the failure, which is all that Resultat carries here.
  if (!r) return echec(std::move(r).error().texte);
  return std::move(*r);
}

}  // namespace ls::test
