#include "protocole/servir_jeu.h"

#include <optional>
#include <string_view>

#include "protocole/analyse.h"
#include "protocole/fichiers.h"
#include "protocole/pont.h"
#include "protocole/relais.h"
#include "protocole/reponses.h"
#include "protocole/verification_build.h"

namespace ls::protocole {

namespace {

bool route_api(const std::string& cle) { return cle == "api" || cle.starts_with("api/"); }

std::string_view sans_barres_initiales(std::string_view chemin) {
  size_t debut = chemin.find_first_not_of('/');
  return debut == std::string_view::npos ? std::string_view() : chemin.substr(debut);
}

// The start page: only after the build check, and with the bridge in
// diagnostic mode. Ranges still apply without it, as for any other file.
void servir_accueil(RequeteJeu requete, ContexteJeu contexte, Repondeur repondeur) {
  auto plage = valeur_plage(requete.entetes);
  auto etat = contexte.etat;
  auto page_lanceur = std::move(contexte.page_lanceur);
  verifier_build(etat, [etat, plage = std::move(plage), page_lanceur = std::move(page_lanceur),
                        repondeur = std::move(repondeur)](Verdict verdict) mutable {
    if (verdict == Verdict::RetourLanceur) {
      repondeur(page_retour_lanceur(page_lanceur));
      return;
    }
    Injection injection = etat->diag ? Injection::Pont : Injection::Aucune;
    servir_fichier("index.html", std::move(plage), injection, etat, std::move(repondeur));
  });
}

}  // namespace

void servir_jeu(RequeteJeu requete, ContexteJeu contexte, Repondeur repondeur) {
  Adresse adresse = analyser_adresse(requete.uri);
  const std::shared_ptr<const Etat>& etat = contexte.etat;
  const std::string& cle = adresse.cle;

  if (route_api(cle)) {
    // Dot segments would be resolved on the way and could take the request
    // out of the server's base path: refused, as for the game's files.
    if (segment_point(adresse.chemin_brut)) {
      repondeur(reponse_simple(400, "text/plain", "chemin refuse"));
      return;
    }
    // The raw path, still encoded: api/a%2Fb must reach the server as it was written.
    std::string cible = etat->serveur;
    cible += sans_barres_initiales(adresse.chemin_brut);
    cible += adresse.suffixe_requete;
    relayer(std::move(requete), std::move(cible), etat, std::move(repondeur));
  } else if (cle == "__journal" && etat->diag) {
    repondeur(journal_jeu(requete.corps));
  } else if (cle == "version.json") {
    std::string cible = etat->serveur + "version.json" + adresse.suffixe_requete;
    relayer(std::move(requete), std::move(cible), etat, std::move(repondeur));
  } else if (cle.empty() || cle == "index.html") {
    servir_accueil(std::move(requete), std::move(contexte), std::move(repondeur));
  } else {
    // The method plays no part: HEAD and POST get the file like GET.
    servir_fichier(cle, valeur_plage(requete.entetes), Injection::Aucune, etat, std::move(repondeur));
  }
}

}  // namespace ls::protocole
