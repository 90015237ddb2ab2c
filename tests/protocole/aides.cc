#include "protocole/aides.h"

#include "socle/taches.h"

namespace ls::test {

void Racine::ecrire(const std::string& relatif, const std::string& contenu) const {
  auto chemin = dossier_ / "fichiers" / relatif;
  ecrire_fichier(chemin, contenu);
  ASSERT_EQ(lire_fichier(chemin), contenu) << chemin;
}

ReponseJeu Appel::servir(RequeteJeu requete, ContexteJeu contexte, std::chrono::seconds limite) {
  auto partage = std::make_shared<Partage>();
  partages_.push_back(partage);
  auto futur = partage->promesse.get_future();
  servir_jeu(std::move(requete), std::move(contexte), [partage](ReponseJeu r) {
    if (partage->appels.fetch_add(1) == 0) partage->promesse.set_value(std::move(r));
  });
  if (futur.wait_for(limite) != std::future_status::ready) {
    ADD_FAILURE() << "pas de réponse";
    return ReponseJeu{.statut = -1};
  }
  return futur.get();
}

Appel::~Appel() {
  // A second answer would come from a late timer or transfer. Timers run one
  // at a time in the order of their deadlines: once one due now has run,
  // every timer already due has. A transfer's callbacks come before its
  // client goes: the tests' states (and their clients) are gone by now, or
  // go with the fixture that holds this object.
  std::promise<void> fait;
  taches::minuteries().apres(0ms, [&] { fait.set_value(); });
  EXPECT_EQ(fait.get_future().wait_for(20s), std::future_status::ready) << "minuteries arrêtées";
  for (const auto& p : partages_) EXPECT_LE(p->appels.load(), 1) << "réponse donnée plusieurs fois";
}

RequeteJeu requete(std::string uri, std::string methode, http::Entetes entetes, std::string corps) {
  return RequeteJeu{std::move(methode), std::move(uri), std::move(entetes), std::move(corps)};
}

std::string entete(const ReponseJeu& r, std::string_view nom) {
  std::string trouve = "<absent>";
  int n = 0;
  for (const auto& [cle, valeur] : r.entetes) {
    if (http::meme_nom(cle, nom)) {
      trouve = valeur;
      ++n;
    }
  }
  return n > 1 ? "<plusieurs>" : trouve;
}

}  // namespace ls::test
