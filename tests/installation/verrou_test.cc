// One update of a game folder at a time, and never a wait without end for
// the other one.
#include "installation/verrou.h"

#include <gtest/gtest.h>

#include <format>
#include <optional>

#include "commun/horloge_fausse.h"
#include "installation/banc.h"
#include "installation/maj_jeu.h"

namespace ls {
namespace {

using namespace std::chrono_literals;

Delais courts() {
  Delais d;
  d.attente_verrou = 300ms;
  d.intervalle_verrou = 10ms;
  return d;
}

TEST(VerrouMaj, AttendLAutreMiseAJourDansUneLimite) {
  test::DossierTemp d;
  std::optional<VerrouMaj> premier;
  {
    auto pris = VerrouMaj::prendre(d.chemin(), courts());
    ASSERT_TRUE(pris) << pris.error();
    premier.emplace(std::move(*pris));
  }
  // Held by the first: the second gives up once its wait is over, and not before.
  test::HorlogeFausse attente;
  Delais limite = courts();
  limite.horloge = &attente;
  const auto debut = attente.maintenant();
  auto second = VerrouMaj::prendre(d.chemin(), limite);
  ASSERT_FALSE(second);
  EXPECT_EQ(attente.maintenant() - debut, limite.attente_verrou);
  EXPECT_EQ(second.error(), std::format("une autre mise à jour de ce jeu est en cours depuis plus de 0 s ({})",
                                        (d.chemin() / "maj.verrou").string()));

  // Released while the next one waits: it gets the lock.
  Delais long_ = courts();
  long_.attente_verrou = 20s;
  test::HorlogeFausse horloge;
  long_.horloge = &horloge;
  horloge.a_chaque_pause = [&](std::chrono::milliseconds) { premier.reset(); };
  auto troisieme = VerrouMaj::prendre(d.chemin(), long_);
  EXPECT_TRUE(troisieme) << troisieme.error();
  EXPECT_EQ(horloge.pauses(), 1) << "pris dès l'essai qui suit la libération";
}

class VerrouPendantMajJeu : public test::AvecServeurJeu {};

TEST_F(VerrouPendantMajJeu, UneMiseAJourBloqueeParUneAutreFinitEnEchec) {
  {
    std::lock_guard g(serveur.verrou());
    serveur.fichiers = {{"index.html", "<html>b7</html>"}};
  }
  etat->delais.attente_verrou = 100ms;
  etat->delais.intervalle_verrou = 10ms;
  auto autre = VerrouMaj::prendre(racine, etat->delais);
  ASSERT_TRUE(autre) << autre.error();
  auto r = lancer();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("une autre mise à jour de ce jeu est en cours")) << r.error();
  EXPECT_FALSE(std::filesystem::exists(racine / "fichiers" / "index.html"));
}

}  // namespace
}  // namespace ls
