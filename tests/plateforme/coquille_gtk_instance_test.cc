// One launcher per desktop session, on the test's own session bus: a second
// start brings the running window forward and opens none; the identifier is
// free again once the launcher ends or relaunches itself.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fenetre_essai.h"
#include "plateforme/coquille_gtk.h"

namespace ls::plateforme {
namespace {

struct Issue {
  int statut = -1;  // exit status, -1 when it did not exit normally
  std::string sortie;
};

// Runs the helper and waits for it (bounded by `timeout`, so a stuck helper
// fails the test instead of hanging it).
Issue lancer_assistant(const std::vector<std::string>& arguments) {
  std::vector<std::string> args{"timeout", "30", LS_INSTANCE_ESSAI};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Issue issue;
  gchar* sortie = nullptr;
  gint statut = 0;
  GError* erreur = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &sortie, nullptr, &statut,
                    &erreur)) {
    ADD_FAILURE() << erreur->message;
    g_error_free(erreur);
    return issue;
  }
  issue.sortie = sortie ? sortie : "";
  g_free(sortie);
  if (WIFEXITED(statut)) issue.statut = WEXITSTATUS(statut);
  return issue;
}

// Position of an X window among the root's children, bottom first.
int rang(GtkWidget* fenetre) {
  Display* affichage = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Window cible = gdk_x11_window_get_xid(gtk_widget_get_window(fenetre));
  Window racine = 0, parent = 0, *enfants = nullptr;
  unsigned n = 0;
  XQueryTree(affichage, DefaultRootWindow(affichage), &racine, &parent, &enfants, &n);
  int trouve = -1;
  for (unsigned i = 0; i < n; ++i) {
    if (enfants[i] == cible) trouve = static_cast<int>(i);
  }
  if (enfants) XFree(enfants);
  return trouve;
}

// Runs `f` on the main loop after `ms` milliseconds; callable from any thread.
void apres(guint ms, std::function<void()> f) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), +[](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

bool bus_de_session() {
  const char* adresse = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return adresse && *adresse;
}

TEST(CoquilleGtkInstance, UnSecondDemarrageRameneLaFenetreSansEnOuvrirUneAutre) {
  if (!bus_de_session()) GTEST_SKIP() << "pas de bus de session D-Bus (ctest lance ce test sous dbus-run-session)";
  test::Garde garde(60);
  constexpr const char* kId = "fr.longsillage.lanceur.essai";

  GtkWidget* couvrante = nullptr;
  std::optional<Issue> seconde;
  int rang_avant = 0, rang_apres = 0;
  bool lance = false;
  Gestionnaires g;
  g.demarrage = [] { return Resultat<void>{}; };
  g.commande = [&](const std::string& nom, Resolveur r) {
    if (nom != "infos" || lance) return false;
    lance = true;
    r(Reglement::Resolue, "{}");
    // A window of another program now covers the launcher's.
    couvrante = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(couvrante), 1800, 1000);
    gtk_widget_show_all(couvrante);
    apres(300, [&] {
      rang_avant = rang(GTK_WIDGET(test::fenetre_coquille())) - rang(couvrante);
      // The second start. Its "activate" reaches this process's loop, which
      // must keep running meanwhile: the wait is on another thread.
      std::thread([&] {
        Issue i = lancer_assistant({kId});
        apres(0, [&, i] {
          seconde = i;
          // The raise was asked before the helper ended; let the X server apply it.
          apres(300, [&] {
            rang_apres = rang(GTK_WIDGET(test::fenetre_coquille())) - rang(couvrante);
            test::fermer_fenetre();
          });
        });
      }).detach();
    });
    return true;
  };
  ConfigFenetre config;
  config.application = kId;
  auto coquille = creer_coquille(config, test::actifs_essai(), std::move(g));
  ASSERT_TRUE(coquille) << coquille.error();
  EXPECT_EQ((*coquille)->executer(), 0);
  if (couvrante) gtk_widget_destroy(couvrante);

  ASSERT_TRUE(seconde);
  EXPECT_EQ(seconde->statut, 0);
  EXPECT_EQ(seconde->sortie, "") << "le second démarrage a ouvert une fenêtre";
  EXPECT_LT(rang_avant, 0) << "la fenêtre couvrante devait être au-dessus";
  EXPECT_GT(rang_apres, 0) << "la fenêtre du launcher n'a pas été ramenée au premier plan";

  // Closed, the launcher gave its identifier up while this process still
  // lives: the next start is a first one.
  const Issue apres = lancer_assistant({kId});
  EXPECT_EQ(apres.statut, 1);
  EXPECT_EQ(apres.sortie, "premiere\n");
}

TEST(CoquilleGtkInstance, LaRelanceApresMiseAJourEstLaPremiere) {
  if (!bus_de_session()) GTEST_SKIP() << "pas de bus de session D-Bus (ctest lance ce test sous dbus-run-session)";
  // The helper restarts through the launcher's own relaunch (exec in place,
  // same process): the new image must own the identifier, not defer to the
  // old one that is gone.
  const Issue issue = lancer_assistant({"fr.longsillage.lanceur.relance", "relance"});
  EXPECT_EQ(issue.sortie, "premiere\npremiere\n");
  EXPECT_EQ(issue.statut, 1);
}

}  // namespace
}  // namespace ls::plateforme
