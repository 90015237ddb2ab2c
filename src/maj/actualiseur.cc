// Set-up of the self-updater from the running launcher's parameters, then the feed query.
#include <format>
#include <memory>

#include "maj/actualiseur.h"
#include "maj/publication_lanceur.h"
#include "plateforme/cible.h"
#include "plateforme/relance.h"
#include "socle/json.h"
#include "socle/taches.h"

namespace ls::maj {

std::string agent_maj(std::string_view version) { return std::format("lanceur-maj/{}", version); }

Resultat<std::filesystem::path> chemin_bundle(const std::filesystem::path& executable) {
  if (!executable.has_parent_path()) return echec(std::string(kSansBundle));
  std::filesystem::path dossier = executable.parent_path();
  // From ".../X.app/Contents/MacOS/x" the directory is ".../X.app/Contents/MacOS", and two levels
  // up gives ".../X.app". A relative "Contents/MacOS/x" is refused, since two levels up would
  // leave an empty path.
  if (dossier.string().find("Contents/MacOS") != std::string::npos) {
    if (!dossier.has_parent_path() || !dossier.parent_path().has_parent_path()) {
      return echec(std::string(kSansBundle));
    }
    dossier = dossier.parent_path().parent_path();
  }
  return dossier;
}

Resultat<Actualiseur> preparer_mise_a_jour(const ParametresMaj& parametres) {
  if (parametres.reglages.endpoints.empty()) return echec(std::string(kSansPoint));
  LS_ESSAYER(executable, parametres.executable ? parametres.executable() : plateforme::chemin_executable());
  LS_ESSAYER(bundle, chemin_bundle(executable));
  LS_ESSAYER(version, lire_semver(sans_v(parametres.version)));

  http::ReglagesClient h;
  h.nom = "maj";
  h.agent = agent_maj(parametres.version);
  h.verifier_certificats = !parametres.reglages.dangerousAcceptInvalidCerts;
  h.verifier_hote = !parametres.reglages.dangerousAcceptInvalidHostnames;
  // No limit on the whole exchange, so a slow but moving download of the
  // launcher still finishes; a server that never answers, goes quiet or
  // trickles ends the run, and the page goes on to the game.
  h.connexion = parametres.delais.connexion;
  h.silence = parametres.delais.silence;
  h.plancher = http::Plancher{parametres.delais.debit_minimal, parametres.delais.fenetre_debit};
  h.inactivite_pool = parametres.delais.inactivite_pool;
  // The cast drops fractions of a second: 1500 ms becomes 1 s.
  h.keepalive = std::chrono::duration_cast<std::chrono::seconds>(parametres.delais.keepalive);
  h.proxy_bureau = parametres.proxy;
  LS_ESSAYER(client, http::Client::creer(std::move(h)));
  // Filled by position: the values must follow the order in which `Actualiseur` declares its
  // fields.
  return Actualiseur{parametres.reglages, std::move(version), std::move(executable),
                     std::move(bundle),   std::move(client),  parametres.tailles};
}

// --- The feed query ---
namespace {

// The search resumes after the inserted value, so a value that contains `motif` is not expanded
// again and the loop ends. `motif` must not be empty: it would match at every position.
void remplacer_tout(std::string& texte, std::string_view motif, std::string_view par) {
  for (size_t p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + par.size())) {
    texte.replace(p, motif.size(), par);
  }
}

// "+" would read as a space in a query; controls and non-ASCII bytes may not stand raw.
std::string version_encodee(std::string_view version) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string sortie;
  for (char c : version) {
    // Unsigned before the shift, as a negative char would index outside `kHex`. "1.2.0+5" gives
    // "1.2.0%2B5": "+" is 0x2B, hence digits 2 and 11.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || u > 0x7F || c == '+') {
      sortie += '%';
      sortie += kHex[u >> 4];
      sortie += kHex[u & 15];
    } else {
      sortie += c;
    }
  }
  return sortie;
}

// Most specific key first, because `choisir_archive` stops at the first one the release offers:
// the key with the package kind wins over the one without it.
std::vector<std::string> candidats() {
  return {std::format("{}-{}-{}", plateforme::systeme_cible(), kArchitecture, kGenre),
          std::format("{}-{}", plateforme::systeme_cible(), kArchitecture)};
}

struct ReponseFlux {
  long statut = 0;
  std::string corps;
};

// The only answers whose body the query reads.
bool corps_voulu(long statut) { return statut >= 200 && statut <= 299 && statut != 204; }

// One feed request. Only a 2xx answer other than 204 has its body read, and
// at most `a.tailles.flux` bytes of it: a feed server that sends without end
// fills no memory. The client's limits end a server that never answers.
Resultat<ReponseFlux> demander(const Actualiseur& a, const std::string& url) {
  struct Collecte {
    ReponseFlux reponse;
    // Tells an answer from no answer at all: without it, a failed connection would leave status 0,
    // which `corps_voulu` rejects, and would be returned as an answer instead of an error.
    bool tete = false;
  };
  // Shared with the callbacks, which the client holds, so it lives as long as any of them does.
  auto c = std::make_shared<Collecte>();
  taches::Promesse<Resultat<void>> termine;
  const uint64_t max = a.tailles.flux;

  http::Requete requete;
  requete.url = url;
  requete.entetes = {{"Accept", "application/json"}};
  http::Rappels rappels;
  rappels.tete = [c](const http::Tete& t) {
    c->tete = true;
    c->reponse.statut = t.statut;
  };
  rappels.morceau = [c, max](std::string_view piece) {
    // Tested before appending, so the body stays within `max`, and a body of exactly `max` bytes
    // passes. With the default 1048576 and 1048000 bytes held, a piece of 576 is kept and one of
    // 577 stops the transfer.
    if (!corps_voulu(c->reponse.statut) || c->reponse.corps.size() + piece.size() > max) return http::Suite::Arreter;
    c->reponse.corps.append(piece);
    return http::Suite::Continuer;
  };
  rappels.raison_arret = std::format("flux de mise à jour trop grand : plus de {} octets ({})", max, url);
  rappels.fin = [termine](Resultat<void> r) mutable { termine.tenir(std::move(r)); };
  a.client->envoyer(std::move(requete), std::move(rappels));
  auto issue = termine.attendre();

  // An answer whose body is not wanted stands whatever became of that body.
  if (c->tete && !corps_voulu(c->reponse.statut)) return ReponseFlux{c->reponse.statut, {}};
  if (!issue) return echec(std::move(issue).error());
  return std::move(c->reponse);
}

Resultat<MiseAJour> choisir_archive(const Actualiseur& a, Publication p) {
  MiseAJour m;
  auto liste = candidats();
  for (const auto& cle : liste) {
    // A release without `platforms` serves one archive for all, recorded under the first candidate
    // key. Its `url` and `signature` must both be set here, as they are dereferenced without a
    // test.
    if (!p.platforms) {
      m.plateforme = cle;
      m.url = *p.url;
      m.signature = *p.signature;
      break;
    }
    if (const auto* entree = p.plateforme(cle)) {
      m.plateforme = cle;
      m.url = entree->url;
      m.signature = entree->signature;
      break;
    }
  }
  if (m.plateforme.empty()) {
    std::string noms;
    for (const auto& cle : liste) noms += (noms.empty() ? "" : ", ") + json::litteral(cle);
    return echec(
        std::format("None of the fallback platforms `[{}]` were found in the response `platforms` object", noms));
  }
  // Moved only after the loop, since `entree` points into `p`. The client is shared with `a`, so
  // the update keeps the connection limits and certificate settings chosen at set-up.
  m.version = std::move(p.version);
  m.version_courante = a.version_courante;
  m.notes = std::move(p.notes);
  m.date = std::move(p.pub_date);
  m.reglages = a.reglages;
  m.bundle = a.bundle;
  m.client = a.client;
  m.tailles = a.tailles;
  return m;
}

}  // namespace

std::string remplacer_variables(std::string url, const Semver& version_courante) {
  // Must outlive the table below, which holds only a view of it.
  std::string version = version_encodee(version_courante.texte());
  const std::pair<std::string_view, std::string_view> variables[] = {{"current_version", version},
                                                                     {"target", plateforme::systeme_cible()},
                                                                     {"arch", kArchitecture},
                                                                     {"bundle_type", kGenre}};
  // The encoded form is matched with capital hexadecimal digits only.
  for (const auto& [nom, valeur] : variables) remplacer_tout(url, std::format("%7B%7B{}%7D%7D", nom), valeur);
  // Doubled braces are escapes for `std::format`: for "arch" the pattern comes out as "{{arch}}".
  for (const auto& [nom, valeur] : variables) remplacer_tout(url, std::format("{{{{{}}}}}", nom), valeur);
  return url;
}

// The first readable release decides, even if it is not newer; later endpoints are then not asked.
// A failed request or an unreadable release is remembered and the next endpoint tried, while an
// invalid URL or a body that is not JSON ends the query with an error.
Resultat<std::optional<MiseAJour>> chercher_mise_a_jour(const Actualiseur& a) {
  std::optional<std::string> derniere_erreur;
  std::optional<Publication> trouvee;
  for (const auto& point : a.reglages.endpoints) {
    LS_ESSAYER(url, lire_url(remplacer_variables(point.texte, a.version_courante)));
    auto reponse = demander(a, url.texte);
    if (!reponse) {
      derniere_erreur = std::move(reponse).error();
      continue;
    }
    // Skipped without touching `derniere_erreur`: a timeout followed by a 404 reports the timeout,
    // and 404s alone end in `kSansPublication`.
    if (reponse->statut < 200 || reponse->statut > 299) continue;
    // The server's word that there is no update: it ends the query, even if an earlier endpoint
    // failed.
    if (reponse->statut == 204) return std::nullopt;
    auto document = json::analyser(reponse->corps);
    if (!document) return echec(std::format("réponse du flux illisible en JSON : {}", document.error()));
    auto publication = lire_publication(*document);
    if (!publication) {
      derniere_erreur = std::move(publication).error();
      continue;
    }
    // Otherwise the failure of an earlier endpoint would be returned below despite the release
    // found here.
    derniere_erreur.reset();
    trouvee = std::move(*publication);
    break;
  }
  if (derniere_erreur) return echec(std::move(*derniere_erreur));
  if (!trouvee) return echec(std::string(kSansPublication));

  auto retours = a.reglages.allowDowngrades ? Retours::Permis : Retours::Refuses;
  // Compared before the archive is chosen, so a release that is no update gives an empty result
  // even when it lacks this platform; the missing entry is an error only for a real update.
  if (!est_mise_a_jour(trouvee->version, a.version_courante, retours)) return std::nullopt;
  LS_ESSAYER(m, choisir_archive(a, std::move(*trouvee)));
  return std::optional<MiseAJour>(std::move(m));
}

}  // namespace ls::maj
