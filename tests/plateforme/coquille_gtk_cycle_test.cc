// The shell's life around the page: a failing start-up hook, a restart asked
// from another thread, work handed to the main thread, and the failures of
// creation itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "fenetre_essai.h"
#include "plateforme/coquille_gtk.h"
#include "socle/journal.h"

namespace ls::plateforme {
namespace {

// Drives the shell through start-up, restart and failed creation, and judges it by the exit code
// of its loop, the journal text or the creation error. Where the loop runs, the hooks are filled
// in first, then moved into the shell, and they report back through locals of the test captured by
// reference. In this first test the failing hook must end the loop with 1, before the page has
// sent any command.
TEST(CoquilleGtkCycle, EchecDuDemarrageTermineEnEchec) {
  test::Garde garde(60);
  std::string journal_capture;
  journal::capturer([&](std::string_view texte) { journal_capture += texte; });
  int commandes = 0;
  Gestionnaires g;
  g.demarrage = []() -> Resultat<void> { return echec("Permission denied (os error 13)"); };
  g.commande = [&](const std::string&, Resolveur) {
    ++commandes;
    return false;
  };
  auto coquille = creer_coquille(ConfigFenetre{}, test::actifs_essai(), std::move(g));
  ASSERT_TRUE(coquille) << coquille.error();
  EXPECT_EQ((*coquille)->executer(), 1);
  // Replaces the capturing function, which refers to a local string, before that string goes out
  // of scope.
  journal::capturer({});
  EXPECT_EQ(journal_capture,
            "Failed to setup app: error encountered during setup hook: Permission denied (os error 13)\n");
  EXPECT_EQ(commandes, 0);
}

TEST(CoquilleGtkCycle, RedemarrageDepuisUnAutreFil) {
  test::Garde garde(60);
  const auto fil_test = std::this_thread::get_id();
  std::atomic<bool> travail_sur_fil_principal = false;
  std::atomic<int> travaux = 0;
  // Filled in once the shell exists and before its loop runs; the command hook captures it by
  // reference and so sees the final value.
  CoquilleGtk* brute = nullptr;
  bool lance = false;

  Gestionnaires g;
  g.demarrage = [] { return Resultat<void>{}; };
  g.commande = [&](const std::string& nom, Resolveur r) {
    if (nom != "infos") return false;
    r(Reglement::Resolue, "{}");
    // A repeated "infos" is still answered, but starts no second thread.
    if (lance) return true;
    lance = true;
    // The thread that asks for the restart never comes back: it must not own the shell.
    std::thread([&, brute] {
      // Handed over before the restart is asked for, so it must have run, once, by the time the
      // loop returns.
      brute->sur_fil_principal([&] {
        travail_sur_fil_principal = std::this_thread::get_id() == fil_test;
        ++travaux;
      });
      brute->redemarrer();
      ADD_FAILURE() << "redemarrer() est revenu hors du fil principal";
    }).detach();
    return true;
  };
  auto coquille = creer_coquille(ConfigFenetre{}, test::actifs_essai(), std::move(g));
  ASSERT_TRUE(coquille) << coquille.error();
  brute = coquille->get();
  EXPECT_EQ((*coquille)->executer(), kCodeRedemarrage);
  EXPECT_EQ(kCodeRedemarrage, 2147483647);
  EXPECT_TRUE(lance);
  EXPECT_EQ(travaux, 1);
  EXPECT_TRUE(travail_sur_fil_principal);
}

// No loop is running here, so work that was merely queued would leave the flag false at the check.
TEST(CoquilleGtkCycle, SurLeFilPrincipalLeTravailEstImmediat) {
  Gestionnaires g;
  auto coquille = creer_coquille(ConfigFenetre{}, test::actifs_essai(), std::move(g));
  ASSERT_TRUE(coquille) << coquille.error();
  bool fait = false;
  (*coquille)->sur_fil_principal([&] { fait = true; });
  EXPECT_TRUE(fait);
  // Asked for on the main thread before the loop runs: the loop does not start.
  (*coquille)->redemarrer();
  EXPECT_EQ((*coquille)->executer(), kCodeRedemarrage);
}

TEST(CoquilleGtkCycle, IconeDeMauvaiseTaille) {
  ConfigFenetre config;
  const std::string pixels(1000, '\0');
  config.icone_rgba = pixels;
  auto coquille = creer_coquille(config, test::actifs_essai(), Gestionnaires{});
  ASSERT_FALSE(coquille);
  EXPECT_EQ(coquille.error(), "icône de fenêtre invalide : 1000 octets au lieu de 4096");
}

TEST(CoquilleGtkCycleDeathTest, SansAffichageLaCreationEchoue) {
  // The threadsafe style runs the test binary afresh for the child, so a display opened by an
  // earlier test is not inherited. The variables are unset in the child alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("GDK_BACKEND");
        auto coquille = creer_coquille(ConfigFenetre{}, test::actifs_essai(), Gestionnaires{});
        if (coquille) std::exit(0);
        std::fprintf(stderr, "[%s]\n", coquille.error().c_str());
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "\\[impossible d'ouvrir l'affichage\\]");
}

}  // namespace
}  // namespace ls::plateforme
