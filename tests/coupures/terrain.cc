/*
 * Prepares and runs what the crash trials share. `preparer` writes and publishes both builds,
 * serves them over local HTTP, and has the engine install each once; those reference folders are
 * then copied to start a trial. The launch methods start a child program through `executer` and
 * hand back its Issue, leaving the caller to judge the exit status. The measuring methods chain
 * these same steps without interruption and keep medians, from which the trials draw their
 * moments.
 */
#include "coupures/terrain.h"

#include <stdlib.h>

#include <algorithm>
#include <format>
#include <fstream>

#include "commun/serveur.h"
#include "coupures/controle.h"
#include "installation/publication.h"
#include "maj/aide.h"

namespace ls::coupures {

namespace fs = std::filesystem;

// Defined here so that the header needs no HTTP server type; the destructor is in this file too,
// because destroying the unique_ptr needs the complete type.
struct Terrain::Serveur {
  test::Serveur http;
};

namespace {

// A server that never meets a proxy on the way.
const std::vector<std::string> kSansMandataire = {"NO_PROXY=127.0.0.1", "no_proxy=127.0.0.1"};

Resultat<void> ecrire(const fs::path& chemin, std::string_view contenu) {
  std::error_code ec;
  fs::create_directories(chemin.parent_path(), ec);
  std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
  f.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
  // Closing before the test matters: buffered bytes may be written only now, and a failure then
  // shows in the stream's state. A folder that could not be created shows up here as well, as the
  // file fails to open.
  f.close();
  if (!f) return echec(std::format("écriture impossible : {}", chemin.string()));
  return {};
}

// A path that does not exist is not an error for remove_all, so this also suits a first use.
Resultat<void> vider(const fs::path& chemin) {
  std::error_code ec;
  fs::remove_all(chemin, ec);
  if (ec) return echec(std::format("{} : {}", chemin.string(), ec.message()));
  return {};
}

// The build's files in a folder, then published as the studio publishes.
Resultat<void> publier(const Build& build, const fs::path& source, const fs::path& sortie) {
  for (const auto& [chemin, contenu] : build.fichiers) LS_VERIFIER(ecrire(source / chemin, contenu));
  auto bilan = publier_build(source, build.id, sortie);
  if (!bilan) return echec(std::format("publication de {} : {}", build.id, bilan.error()));
  // Both builds are written to the same source folder in turn; without this, files of the first
  // would be published with the second.
  return vider(source);
}

std::string archive_de(const Lanceur& lanceur) {
  using Type = test::EntreeTar::Type;
  std::vector<test::EntreeTar> entrees{{"long-sillage-launcher/", Type::Dossier, "", "", 0755}};
  for (const auto& [chemin, f] : lanceur.fichiers) {
    entrees.push_back({"long-sillage-launcher/" + chemin, Type::Fichier, f.contenu, "", static_cast<int>(f.mode)});
  }
  return test::tar_gz(entrees);
}

// The upper middle value when the count is even: index 1 of 3, index 2 of 4. The list must not be
// empty, which holds because at least one run is timed.
Duree mediane(std::vector<Duree> durees) {
  std::ranges::sort(durees);
  return durees[durees.size() / 2];
}

}  // namespace

Resultat<std::unique_ptr<Terrain>> Terrain::preparer(const OptionsTerrain& options) {
  std::unique_ptr<Terrain> t(new Terrain());
  fs::path parent = options.parent.empty() ? fs::temp_directory_path() : options.parent;
  std::string modele = (parent / "ls-coupures-XXXXXX").string();
  // mkdtemp replaces the X's inside `modele` itself, which then holds the real path.
  if (!::mkdtemp(modele.data())) return echec(std::format("dossier de travail impossible dans {}", parent.string()));
  // From here on, an early return destroys `t` and so removes the folder.
  t->dossier_ = modele;

  t->mesures_ = std::max(options.mesures, 1);
  t->builds_ = builds_d_essai(options.taille_gros, options.petits, options.graine);
  t->lanceurs_ = lanceurs_d_essai(options.graine + 1);
  t->serveur_ = std::make_unique<Serveur>();
  auto& srv = t->serveur_->http.srv;
  for (const Build* b : {&t->builds_.a, &t->builds_.b}) {
    auto publie = t->dossier_ / ("publie-" + b->id);
    LS_VERIFIER(publier(*b, t->dossier_ / "source", publie));
    // `lancer_moteur` builds its URL from this same pattern, build id then "/v2"; the two must
    // change together.
    if (!srv.set_mount_point("/" + b->id + "/v2", publie.string())) return echec("point de montage refusé");
  }
  srv.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // The server has to be running before the loop below, whose engine runs download from it.
  t->serveur_->http.demarrer();

  // Each build once as the engine installs it from nothing: the starting point of the trials.
  for (const Build* b : {&t->builds_.a, &t->builds_.b}) {
    auto reference = t->dossier_ / ("reference-" + b->id);
    // Starts from `aucun_`, as no reference folder exists yet for a build with an id.
    LS_VERIFIER(t->installer_jeu(t->aucun_, reference));
    LS_ESSAYER(issue, t->lancer_moteur(reference, *b));
    if (issue.statut != 0) return echec(std::format("installation de {} : {}", b->id, t->journal_moteur()));
    if (auto ecart = ecart_jeu(reference, *b); !ecart.empty()) {
      return echec(std::format("installation de {} : {}", b->id, ecart));
    }
  }
  for (const Lanceur* l : {&t->lanceurs_.ancien, &t->lanceurs_.nouveau}) {
    // `lancer_remplacement` finds the archive again by this name, made from the version.
    LS_VERIFIER(ecrire(t->dossier_ / ("lanceur-" + l->version + ".tar.gz"), archive_de(*l)));
  }
  return t;
}

Terrain::~Terrain() {
  // The server stops before the folders it serves are deleted.
  serveur_.reset();
  std::error_code ec;
  if (!dossier_.empty()) fs::remove_all(dossier_, ec);
}

Resultat<void> Terrain::installer_jeu(const Build& build, const fs::path& racine) const {
  LS_VERIFIER(vider(racine));
  std::error_code ec;
  if (build.id.empty()) {
    fs::create_directories(racine / "fichiers", ec);
  } else {
    // The recursive copy creates `racine` but not its parents, so the parent must already exist;
    // the branch for no build creates the whole path.
    fs::copy(dossier_ / ("reference-" + build.id), racine, fs::copy_options::recursive, ec);
  }
  if (ec) return echec(std::format("{} : {}", racine.string(), ec.message()));
  return {};
}

Resultat<Issue> Terrain::lancer_moteur(const fs::path& racine, const Build& vers,
                                       std::vector<Intervention> interventions) const {
  auto url = serveur_->http.url("/" + vers.id + "/v2/");
  return executer({LS_COUPURES_MOTEUR, url, racine.string()}, kSansMandataire, dossier_ / "moteur.log",
                  std::move(interventions));
}

Resultat<void> Terrain::poser_lanceur(const Lanceur& lanceur, const fs::path& dossier) const {
  LS_VERIFIER(vider(dossier));
  std::error_code ec;
  fs::create_directories(dossier, ec);
  for (const auto& [chemin, f] : lanceur.fichiers) {
    LS_VERIFIER(ecrire(dossier / chemin, f.contenu));
    // The stream created the file with default permissions; the launcher's own mode, executable
    // bit included, is set afterwards.
    fs::permissions(dossier / chemin, static_cast<fs::perms>(f.mode), ec);
    if (ec) return echec(std::format("{} : {}", chemin, ec.message()));
  }
  return {};
}

Resultat<Issue> Terrain::lancer_remplacement(const fs::path& dossier, const Lanceur& vers, const fs::path& temporaire,
                                             std::vector<Intervention> interventions) const {
  auto archive = dossier_ / ("lanceur-" + vers.version + ".tar.gz");
  return executer({LS_COUPURES_LANCEUR, dossier.string(), archive.string()}, {"TMPDIR=" + temporaire.string()},
                  dossier_ / "lanceur.log", std::move(interventions));
}

Resultat<Terrain::DureesMoteur> Terrain::duree_moteur(const Build& avant, const Build& apres) const {
  // Held through the measurement, so a second caller waits for the remembered value instead of
  // timing in the same folder. `mesurer_moteur` must therefore not take `m_` itself.
  std::lock_guard g(m_);
  auto cle = std::format("{} {}", avant.id, apres.id);
  if (auto d = durees_moteur_.find(cle); d != durees_moteur_.end()) return d->second;
  LS_ESSAYER(durees, mesurer_moteur(avant, apres, dossier_ / "mesure"));
  return durees_moteur_[cle] = durees;
}

Resultat<Terrain::DureesMoteur> Terrain::mesurer_moteur(const Build& avant, const Build& apres, const fs::path& racine,
                                                        const std::function<Resultat<void>()>& pret) const {
  std::vector<Duree> totales, installations;
  for (int i = 0; i < mesures_; ++i) {
    LS_VERIFIER(installer_jeu(avant, racine));
    // Outside the timed part: only the child's own duration is kept.
    if (pret) LS_VERIFIER(pret());
    LS_ESSAYER(issue, lancer_moteur(racine, apres));
    if (issue.statut != 0) return echec(std::format("mise à jour sans coupure ratée : {}", journal_moteur()));
    if (auto ecart = ecart_jeu(racine, apres); !ecart.empty()) {
      return echec(std::format("mise à jour sans coupure inexacte : {}", ecart));
    }
    totales.push_back(issue.duree);
    // Looks for the exact line among the pairs by their text. A run of 900 ms that printed it at
    // 600 ms counts 300 ms of installation; without the line it counts zero.
    auto debut =
        std::ranges::find(issue.lignes, std::string("etape installation"), &std::pair<Duree, std::string>::second);
    installations.push_back(debut == issue.lignes.end() ? Duree::zero() : issue.duree - debut->first);
  }
  // The two medians are taken separately and may come from different runs.
  return DureesMoteur{mediane(std::move(totales)), mediane(std::move(installations))};
}

Resultat<Duree> Terrain::duree_remplacement(const Lanceur& avant, const Lanceur& apres) const {
  std::lock_guard g(m_);
  auto cle = std::format("{} {}", avant.version, apres.version);
  if (auto d = durees_remplacement_.find(cle); d != durees_remplacement_.end()) return d->second;
  std::vector<Duree> durees;
  auto dossier = dossier_ / "mesure-lanceur" / "Le Long Sillage";
  auto temporaire = dossier_ / "mesure-lanceur" / "tmp";
  for (int i = 0; i < mesures_; ++i) {
    // Each run changes the directory, so the old launcher is put back before the next one.
    LS_VERIFIER(poser_lanceur(avant, dossier));
    LS_VERIFIER(vider(temporaire));
    std::error_code ec;
    fs::create_directories(temporaire, ec);
    LS_ESSAYER(issue, lancer_remplacement(dossier, apres, temporaire));
    if (issue.statut != 0) return echec(std::format("remplacement sans coupure raté : {}", journal_lanceur()));
    if (auto ecart = ecart_lanceur(dossier, apres); !ecart.empty()) {
      return echec(std::format("remplacement sans coupure inexact : {}", ecart));
    }
    durees.push_back(issue.duree);
  }
  return durees_remplacement_[cle] = mediane(std::move(durees));
}

std::string Terrain::journal_moteur() const { return lire_texte(dossier_ / "moteur.log"); }
std::string Terrain::journal_lanceur() const { return lire_texte(dossier_ / "lanceur.log"); }

}  // namespace ls::coupures
