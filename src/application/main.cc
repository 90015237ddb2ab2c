// The process entry: environment, HTTP clients, the pieces registered with the
// webview shell, the main loop, and the relaunch after a self-update.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "installation/maj_jeu.h"
#include "socle/actifs.h"
#include "application/commandes.h"
#include "application/configuration.h"
#include "application/demarrage.h"
#include "maj/maj_lanceur.h"
#include "plateforme/coquille_gtk.h"
#include "plateforme/proxy.h"
#include "plateforme/relance.h"
#include "protocole/reponses.h"
#include "protocole/servir_jeu.h"
#include "socle/minisign.h"
#include "maj/reglages.h"

namespace ls {
std::span<const Actif> actifs_lanceur();
}

namespace {

// A start-up failure: message on standard error, status 101, no clean-up.
[[noreturn]] void arreter(const char* quoi, const std::string& erreur) {
  std::fprintf(stderr, "%s: %s\n", quoi, erreur.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

std::string_view icone_fenetre();

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  using namespace ls;

  // Read before any update: once the launcher's directory has been swapped,
  // /proc/self/exe names the old file, then a deleted one.
  auto executable = plateforme::chemin_executable();

  // The configuration first: the clients' User-Agent carries its version.
  auto configuration = lire_configuration(configuration_integree());
  if (!configuration) arreter("lancement du launcher", configuration.error());

  const std::string serveur = url_de_base(std::getenv("LS_SERVEUR"), url_serveur_defaut());
  const Delais delais;
  // The desktop's proxy settings reach every client, the updater's too: the
  // launcher meets the server the way its web view does.
  const auto proxy = plateforme::resolveur_proxy_bureau(delais.proxy_bureau, delais.proxy_memoire);
  auto clients = construire_clients(delais, configuration->version, proxy);
  if (!clients) arreter("client HTTP", clients.error());
  const bool diag = std::getenv("LS_DIAG") != nullptr;

  auto reglages = maj::lire_reglages(configuration->maj);
  if (!reglages) arreter("lancement du launcher", reglages.error());
  // A key that cannot be read would leave every publication refused: the
  // studio learns it at the first start instead.
  std::optional<minisign::ClePublique> cle_publication;
  if (!cle_publication_integree().empty()) {
    auto cle = minisign::lire_cle_publique(cle_publication_integree());
    if (!cle) arreter("lancement du launcher", "clé de publication (LS_CLE_PUBLICATION) illisible : " + cle.error());
    cle_publication = *cle;
  }
  maj::Application application{*reglages, configuration->version,
                               [executable]() -> Resultat<std::filesystem::path> { return executable; }, delais};
  application.proxy = proxy;

  // The managed state: placed by the start-up hook, read by commands and
  // `jeu` requests, all on the main thread.
  std::shared_ptr<Etat> etat;
  std::shared_ptr<plateforme::CoquilleGtk> coquille;

  ContexteCommandes contexte;
  contexte.etat = [&etat] { return etat; };
  contexte.version = configuration->version;
  contexte.maj_lanceur = [&application](Coquille& c) -> Resultat<void> {
    auto issue = maj_lanceur(c, application);
    if (!issue) return echec(issue.error());
    return {};
  };
  contexte.maj_jeu = [](const Etat& e, const std::function<void(const ProgressionJeu&)>& emettre) {
    return maj_jeu(e, emettre);
  };

  plateforme::Gestionnaires gestionnaires;
  gestionnaires.demarrage = [&]() -> Resultat<void> {
    LS_ESSAYER(
        e, crochet_demarrage(serveur, *clients, diag, std::getenv("LS_DOSSIER"), configuration->identifiant, delais));
    e->cle_publication = cle_publication;
    etat = std::move(e);
    return {};
  };
  gestionnaires.commande = [&](const std::string& nom, Resolveur resolveur) {
    return traiter_commande(contexte, nom, std::move(resolveur));
  };
  gestionnaires.jeu = [&](RequeteJeu requete, Repondeur repondeur) {
    if (!etat) {
      repondeur(protocole::reponse_simple(503, "text/plain", "lanceur pas encore prêt"));
      return;
    }
    protocole::servir_jeu(std::move(requete), protocole::ContexteJeu{etat, std::string(plateforme::kPageLanceur)},
                          std::move(repondeur));
  };

  plateforme::ConfigFenetre fenetre;
  fenetre.label = configuration->fenetre.label;
  fenetre.titre = configuration->fenetre.titre;
  fenetre.largeur = configuration->fenetre.largeur;
  fenetre.hauteur = configuration->fenetre.hauteur;
  fenetre.largeur_min = configuration->fenetre.largeur_min;
  fenetre.hauteur_min = configuration->fenetre.hauteur_min;
  fenetre.fond_rgba = configuration->fenetre.fond_rgba;
  fenetre.icone_rgba = icone_fenetre();
  fenetre.application = configuration->identifiant;

  auto cree = plateforme::creer_coquille(fenetre, actifs_lanceur(), std::move(gestionnaires));
  if (!cree) arreter("lancement du launcher", cree.error());
  coquille = *cree;
  contexte.coquille = coquille;

  int code = coquille->executer();
  if (code == plateforme::kCodeRedemarrage) {
    if (!executable) arreter("lancement du launcher", executable.error());
    plateforme::relancer(*executable, argv);
  }
  // Update tasks may still be running: end at once rather than tear down
  // clients and pools under them. Log lines are written unbuffered.
  std::fflush(nullptr);
  std::_Exit(code);
}

namespace {
std::string_view icone_fenetre() {
  static constexpr unsigned char kIcone[] = {
#include "icone_fenetre.inc"
  };
  return {reinterpret_cast<const char*>(kIcone), sizeof kIcone};
}
}  // namespace
