#include "application/application.h"

#include <cstdlib>
#include <utility>

#include "installation/maj_jeu.h"
#include "maj/maj_lanceur.h"
#include "maj/reglages.h"
#include "plateforme/proxy.h"
#include "protocole/reponses.h"
#include "protocole/servir_jeu.h"

namespace ls {
namespace {

std::string ligne_d_arret(std::string_view quoi, const std::string& erreur) {
  return std::string(quoi) + ": " + erreur;
}

constexpr std::string_view kLancement = "lancement du launcher";

}  // namespace

Resultat<std::unique_ptr<Application>> Application::creer(Resultat<std::filesystem::path> executable) {
  std::unique_ptr<Application> a(new Application);

  // The configuration first: the clients' User-Agent carries its version.
  auto configuration = lire_configuration(configuration_integree());
  if (!configuration) return echec(ligne_d_arret(kLancement, configuration.error()));
  a->configuration_ = std::move(*configuration);

  a->serveur_ = url_de_base(std::getenv("LS_SERVEUR"), url_serveur_defaut());
  // The desktop's proxy settings reach every client, the updater's too: the
  // launcher meets the server the way its web view does.
  const auto proxy = plateforme::resolveur_proxy_bureau(a->delais_.proxy_bureau, a->delais_.proxy_memoire);
  auto clients = construire_clients(a->delais_, a->configuration_.version, proxy);
  if (!clients) return echec(ligne_d_arret("client HTTP", clients.error()));
  a->clients_ = std::move(*clients);
  a->diag_ = std::getenv("LS_DIAG") != nullptr;

  auto reglages = maj::lire_reglages(a->configuration_.maj);
  if (!reglages) return echec(ligne_d_arret(kLancement, reglages.error()));
  // A key that cannot be read would leave every publication refused: the
  // studio learns it at the first start instead.
  if (!cle_publication_integree().empty()) {
    auto cle = minisign::lire_cle_publique(cle_publication_integree());
    if (!cle) {
      return echec(ligne_d_arret(kLancement, "clé de publication (LS_CLE_PUBLICATION) illisible : " + cle.error()));
    }
    a->cle_publication_ = *cle;
  }
  a->maj_ = maj::ParametresMaj{*reglages, a->configuration_.version,
                               [executable]() -> Resultat<std::filesystem::path> { return executable; }, a->delais_};
  a->maj_.proxy = proxy;
  return a;
}

Resultat<void> Application::ouvrir_fenetre(std::span<const Actif> page, std::string_view icone_rgba) {
  // The handlers and the commands reach this object, which lives until the
  // process ends (the entry leaves through _Exit).
  plateforme::Gestionnaires gestionnaires;
  gestionnaires.demarrage = [this] { return demarrage(); };
  gestionnaires.commande = [this](const std::string& nom, Resolveur resolveur) {
    return commande(nom, std::move(resolveur));
  };
  gestionnaires.jeu = [this](RequeteJeu requete, Repondeur repondeur) {
    jeu(std::move(requete), std::move(repondeur));
  };

  plateforme::ConfigFenetre fenetre;
  fenetre.label = configuration_.fenetre.label;
  fenetre.titre = configuration_.fenetre.titre;
  fenetre.largeur = configuration_.fenetre.largeur;
  fenetre.hauteur = configuration_.fenetre.hauteur;
  fenetre.largeur_min = configuration_.fenetre.largeur_min;
  fenetre.hauteur_min = configuration_.fenetre.hauteur_min;
  fenetre.fond_rgba = configuration_.fenetre.fond_rgba;
  fenetre.icone_rgba = icone_rgba;
  fenetre.application = configuration_.identifiant;

  auto coquille = plateforme::creer_coquille(fenetre, page, std::move(gestionnaires));
  if (!coquille) return echec(ligne_d_arret(kLancement, coquille.error()));
  coquille_ = std::move(*coquille);

  // The page's commands, in the order the page calls them on each start
  // (ui/lanceur.js): `infos`, `maj_lanceur` (its failure does not stop the
  // page), `maj_jeu`, then the page goes to the game. No command arrives
  // before executer() runs the loop.
  commandes_.coquille = coquille_;
  commandes_.etat = [this] { return etat_; };
  commandes_.version = configuration_.version;
  commandes_.maj_lanceur = [this](Coquille& c) -> Resultat<void> {
    LS_VERIFIER(maj::maj_lanceur(c, maj_));
    return {};
  };
  commandes_.maj_jeu = [](const Etat& e, const std::function<void(const ProgressionJeu&)>& emettre) {
    return maj_jeu(e, emettre);
  };
  return {};
}

int Application::executer() { return coquille_->executer(); }

Resultat<void> Application::demarrage() {
  LS_ESSAYER(etat, crochet_demarrage(serveur_, clients_, diag_, std::getenv("LS_DOSSIER"), configuration_.identifiant,
                                     delais_));
  etat->cle_publication = cle_publication_;
  etat_ = std::move(etat);
  return {};
}

bool Application::commande(const std::string& nom, Resolveur resolveur) {
  return traiter_commande(commandes_, nom, std::move(resolveur));
}

void Application::jeu(RequeteJeu requete, Repondeur repondeur) {
  if (!etat_) {
    repondeur(protocole::reponse_simple(503, "text/plain", "lanceur pas encore prêt"));
    return;
  }
  protocole::servir_jeu(std::move(requete), protocole::ContexteJeu{etat_, std::string(kPageLanceur)},
                        std::move(repondeur));
}

}  // namespace ls
