// The real shell in a real window (under Xvfb): the launcher page served from
// a packaged table, its bridge, events, the `jeu` scheme, and a game page that
// must not reach the bridge. The page (page/essai.js) reports what it saw.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "fenetre_essai.h"
#include "application/commandes.h"
#include "plateforme/coquille_gtk.h"
#include "socle/json.h"

namespace ls::plateforme {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The game page: what it finds of the bridge goes back in a POST to the `jeu` scheme.
constexpr std::string_view kPageJeu = R"(<!doctype html><meta charset="utf-8"><p id="t">Jeu é</p><script>
const vu = {
  lanceur: typeof window.__LANCEUR__,
  pont: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lanceur),
  evenement: typeof window.__lanceurEvenement,
  texte: document.getElementById("t").textContent,
};
// A forged bridge message must reach nobody.
window.postMessage(JSON.stringify({ pont: "lanceur", sens: "commande", id: 1, nom: "espion" }), "*");
setTimeout(async () => {
  const r = await fetch("jeu://localhost/rapport?" + encodeURIComponent(JSON.stringify(vu)),
                        { method: "POST", headers: { "X-Essai": "oui" }, body: "corps é" });
  await r.text();
  const abandon = await fetch("jeu://localhost/abandon");
  await fetch("jeu://localhost/statut?" + abandon.status);
  location.replace("lanceur://localhost/index.html?maj=1");
}, 300);
</script>)";

struct Fenetre {
  int largeur = 0, hauteur = 0, x = 0, y = 0;
  std::string titre;
  int icone_cote = 0;
  bool icone_identique = false;
  GdkRGBA fond{};
};

double monotone() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Fenetre relever_fenetre() {
  Fenetre f;
  GtkWindow* w = test::fenetre_coquille();
  if (!w) return f;
  gtk_window_get_size(w, &f.largeur, &f.hauteur);
  gtk_window_get_position(w, &f.x, &f.y);
  f.titre = gtk_window_get_title(w);
  if (GdkPixbuf* icone = gtk_window_get_icon(w)) {
    f.icone_cote = gdk_pixbuf_get_width(icone);
    f.icone_identique = std::string_view(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(icone)),
                                         test::icone_essai().size()) == test::icone_essai();
  }
  webkit_web_view_get_background_color(test::vue_coquille(), &f.fond);
  return f;
}

// A real click in the middle of the view, made by the X server's test
// extension as if by a user, so that WebKit sees a user gesture.
void cliquer_au_milieu() {
  GtkWidget* vue = GTK_WIDGET(test::vue_coquille());
  GtkAllocation a;
  gtk_widget_get_allocation(vue, &a);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(vue), &x, &y);
  x += a.width / 2;
  y += a.height / 2;
  if (!gtk_widget_get_has_window(vue)) {
    x += a.x;
    y += a.y;
  }
  Display* affichage = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(affichage, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(affichage, 1, True, CurrentTime);
  XTestFakeButtonEvent(affichage, 1, False, CurrentTime);
  XFlush(affichage);
}

TEST(CoquilleGtk, PageDuLanceurPontEvenementsEtSchemaJeu) {
  test::Garde garde(90);
  test::FauxNavigateur navigateur;
  const auto fil_test = std::this_thread::get_id();

  std::vector<std::string> ordre;  // touched on the main thread only
  std::vector<Json> rapports;
  std::optional<Fenetre> fenetre_vue;
  std::optional<RequeteJeu> rapport_jeu;
  std::optional<std::pair<int, int>> taille_min;
  std::string statut_abandon;
  int demarrages = 0;
  std::shared_ptr<CoquilleGtk> coquille;
  // The start benchmark's moment (LS_MESURE_DEBUT): the first `infos` answer,
  // written once; the page asks for infos on both of its visits.
  const auto debut = std::filesystem::temp_directory_path() / ("ls-mesure-debut-" + std::to_string(::getpid()));
  std::filesystem::remove(debut);
  struct Variable {
    explicit Variable(const char* valeur) { ::setenv("LS_MESURE_DEBUT", valeur, 1); }
    ~Variable() { ::unsetenv("LS_MESURE_DEBUT"); }  // also when an assertion ends the test early
  } variable(debut.c_str());
  std::vector<double> infos_recus;

  auto etat = std::make_shared<Etat>();
  etat->serveur = "http://127.0.0.1:9/v2/";
  ContexteCommandes commandes;
  commandes.etat = [etat] { return etat; };
  commandes.version = "0.1.0";

  Gestionnaires g;
  g.demarrage = [&]() -> Resultat<void> {
    ++demarrages;
    ordre.push_back("demarrage");
    EXPECT_EQ(std::this_thread::get_id(), fil_test);
    EXPECT_NE(test::fenetre_coquille(), nullptr) << "la fenêtre doit exister avant le démarrage";
    return {};
  };
  g.commande = [&](const std::string& nom, Resolveur r) -> bool {
    EXPECT_EQ(std::this_thread::get_id(), fil_test);
    ordre.push_back(nom.starts_with("rapport:") ? "rapport" : nom);
    if (nom == "infos") {
      infos_recus.push_back(monotone());
      // The launcher's own command handler, as the launcher wires it.
      return traiter_commande(commandes, nom, std::move(r));
    } else if (nom == "echec") {
      r(Reglement::Rejetee, ls::json::litteral("serveur injoignable (é…)"));
    } else if (nom == "echec_objet") {
      r(Reglement::Rejetee, R"({"code":7})");
    } else if (nom == "abandon") {
      std::thread([r]() mutable { r = nullptr; }).detach();  // dropped unsettled, elsewhere
    } else if (nom == "emettre") {
      coquille->emettre("autre-evenement", R"({"perdu":true})");
      coquille->emettre("essai-evenement", R"({"n":1,"texte":"é…)"
                                           "\u2028"
                                           R"(</script>\"'"})");
      r(Reglement::Resolue, "");
    } else if (nom == "lent") {
      // Settled from another thread, twice: only the first counts.
      std::thread([r] {
        std::this_thread::sleep_for(20ms);
        r(Reglement::Resolue, R"({"fil":"autre"})");
        r(Reglement::Rejetee, R"("trop tard")");
      }).detach();
    } else if (nom.starts_with("rapport:")) {
      rapports.push_back(Json::parse(nom.substr(8), nullptr, false));
      if (rapports.size() == 1) fenetre_vue = relever_fenetre();
      r(Reglement::Resolue, "");
    } else if (nom == "cliquer") {
      cliquer_au_milieu();
      r(Reglement::Resolue, "");
    } else if (nom == "fin") {
      r(Reglement::Resolue, "");
      // Below the minimum, the window keeps 1024 × 600; then it closes.
      gtk_window_resize(test::fenetre_coquille(), 800, 400);
      g_timeout_add(
          50,
          +[](gpointer donnees) -> gboolean {
            auto* t = static_cast<std::optional<std::pair<int, int>>*>(donnees);
            int l = 0, h = 0;
            gtk_window_get_size(test::fenetre_coquille(), &l, &h);
            if (l == 1600 && h == 900) return G_SOURCE_CONTINUE;
            *t = {l, h};
            gtk_window_close(test::fenetre_coquille());  // as the close button does
            return G_SOURCE_REMOVE;
          },
          &taille_min);
    } else {
      return false;  // "espion" among others
    }
    return true;
  };
  g.jeu = [&](RequeteJeu requete, Repondeur repondre) {
    ordre.push_back("jeu " + requete.uri.substr(0, requete.uri.find('?')));
    if (requete.uri.starts_with("jeu://localhost/statut?")) statut_abandon = requete.uri.substr(23);
    if (requete.uri == "jeu://localhost/x") {
      repondre(ReponseJeu{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(kPageJeu)});
    } else if (requete.uri.starts_with("jeu://localhost/rapport?")) {
      rapport_jeu = requete;
      std::thread([repondre] { repondre(ReponseJeu{200, {{"Content-Type", "text/plain"}}, "reçu"}); }).detach();
    } else if (requete.uri == "jeu://localhost/abandon") {
      std::thread([repondre]() mutable { repondre = nullptr; }).detach();
    } else {
      repondre(ReponseJeu{404, {{"Content-Type", "text/plain"}}, "absent"});
    }
  };

  ConfigFenetre config;
  config.icone_rgba = test::icone_essai();
  auto creee = creer_coquille(config, test::actifs_essai(), std::move(g));
  ASSERT_TRUE(creee) << creee.error();
  coquille = *creee;
  EXPECT_EQ(coquille->adresse_page_lanceur(), "lanceur://localhost/index.html");

  // The page is asked for before the window shows: a web process started
  // while the X server drew the window came up late on a busy machine.
  std::optional<std::string> adresse_a_l_affichage;
  GtkWindow* a_afficher = test::fenetre_coquille(false);
  ASSERT_NE(a_afficher, nullptr);
  g_signal_connect(a_afficher, "map", G_CALLBACK(+[](GtkWidget* w, gpointer donnees) {
                     const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w))));
                     auto* vue = static_cast<std::optional<std::string>*>(donnees);
                     if (!*vue) *vue = uri ? uri : "";
                   }),
                   &adresse_a_l_affichage);

  EXPECT_EQ(coquille->executer(), 0);
  EXPECT_EQ(adresse_a_l_affichage, "lanceur://localhost/index.html");
  std::ifstream marque(debut);
  double instant = 0;
  EXPECT_TRUE(marque >> instant) << "moment du premier infos absent de " << debut;
  ASSERT_EQ(infos_recus.size(), 2u);
  EXPECT_GE(instant, infos_recus[0]);
  EXPECT_LT(instant, infos_recus[1]) << "le moment doit être celui du premier infos, écrit une fois";
  std::filesystem::remove(debut);

  // Start-up came first, once, and the sequence went where the page led it.
  ASSERT_FALSE(ordre.empty());
  EXPECT_EQ(ordre.front(), "demarrage");
  EXPECT_EQ(demarrages, 1);
  EXPECT_EQ(std::count(ordre.begin(), ordre.end(), "espion"), 0) << "la page du jeu a atteint le pont";

  // The window.
  ASSERT_TRUE(fenetre_vue);
  EXPECT_EQ(fenetre_vue->largeur, 1600);
  EXPECT_EQ(fenetre_vue->hauteur, 900);
  EXPECT_EQ(fenetre_vue->x, (1920 - 1600) / 2);
  EXPECT_EQ(fenetre_vue->y, (1080 - 900) / 2);
  EXPECT_EQ(fenetre_vue->titre, "Le Long Sillage");
  EXPECT_EQ(fenetre_vue->icone_cote, 32);
  EXPECT_TRUE(fenetre_vue->icone_identique);
  EXPECT_NEAR(fenetre_vue->fond.red * 255, 0x24, 0.01);
  EXPECT_NEAR(fenetre_vue->fond.green * 255, 0x1c, 0.01);
  EXPECT_NEAR(fenetre_vue->fond.blue * 255, 0x16, 0.01);
  EXPECT_NEAR(fenetre_vue->fond.alpha, 1.0, 0.001);
  ASSERT_TRUE(taille_min);
  EXPECT_EQ(*taille_min, std::make_pair(1024, 600));

  // What the launcher page saw, first visit.
  ASSERT_EQ(rapports.size(), 2u);
  const Json& p1 = rapports[0];
  ASSERT_FALSE(p1.is_discarded());
  EXPECT_FALSE(p1.contains("erreur")) << p1.dump(2);
  EXPECT_EQ(p1["phase"], 1);
  EXPECT_EQ(p1["adresse"], "lanceur://localhost/index.html");
  EXPECT_EQ(p1["securise"], true);
  EXPECT_EQ(p1["taille"], Json::parse("[1600,900]"));
  EXPECT_EQ(p1["texte"], "Fenêtre d'essai…");
  EXPECT_EQ(p1["infos"], Json::parse(R"({"versionLanceur":"0.1.0","serveur":"http://127.0.0.1:9/v2/",)"
                                     R"("urlJeu":"jeu://localhost/index.html"})"));
  EXPECT_EQ(p1["inconnue"], Json::parse(R"({"rejet":"Command INFOS not found"})"));
  EXPECT_EQ(p1["echec"], Json::parse(R"J({"rejet":"serveur injoignable (é…)"})J"));
  EXPECT_EQ(p1["echecObjet"], Json::parse(R"({"rejet":{"code":7}})"));
  EXPECT_EQ(p1["abandon"], Json::parse(R"({"rejet":"commande abandonnée sans réponse"})"));
  EXPECT_EQ(p1["evenements"], Json::parse(R"([{"n":1,"texte":"é…)"
                                          "\u2028"
                                          R"(</script>\"'"},{"second":1}])"));
  EXPECT_EQ(p1["lent"], Json::parse(R"({"fil":"autre"})"));
  EXPECT_EQ(p1["introuvable"], Json::parse(R"({"type":"text/html","page":true})"));
  EXPECT_EQ(p1["notes"], Json::parse(R"({"type":"text/plain","texte":"Texte brut servi tel quel.\n"})"));
  EXPECT_EQ(p1["resteIci"], "lanceur://localhost/index.html");

  // The link, followed by a real click, went to the system browser as one argument.
  ASSERT_TRUE(p1["lien"].is_string());
  EXPECT_EQ(navigateur.appel(5s), "1\n" + p1["lien"].get<std::string>() + "\n");

  // The game page: no bridge, and its request reached the `jeu` handler whole.
  ASSERT_TRUE(rapport_jeu);
  EXPECT_EQ(rapport_jeu->methode, "POST");
  EXPECT_EQ(rapport_jeu->corps, "corps é");
  bool entete = false;
  for (const auto& [nom, valeur] : rapport_jeu->entetes) entete |= http::meme_nom(nom, "X-Essai") && valeur == "oui";
  EXPECT_TRUE(entete);
  const std::string requete = rapport_jeu->uri.substr(rapport_jeu->uri.find('?') + 1);
  char* decode = g_uri_unescape_string(requete.c_str(), nullptr);
  const Json jeu = Json::parse(decode ? decode : "", nullptr, false);
  g_free(decode);
  EXPECT_EQ(jeu, Json::parse(R"({"lanceur":"undefined","pont":false,"evenement":"undefined","texte":"Jeu é"})"));

  // A responder dropped unanswered still answers.
  EXPECT_NE(std::find(ordre.begin(), ordre.end(), "jeu jeu://localhost/statut"), ordre.end());
  EXPECT_EQ(statut_abandon, "500");

  // Back on the launcher page with a query: the bridge is there again.
  const Json& p2 = rapports[1];
  EXPECT_FALSE(p2.contains("erreur")) << p2.dump(2);
  EXPECT_EQ(p2["phase"], 2);
  EXPECT_EQ(p2["adresse"], "lanceur://localhost/index.html?maj=1");
  EXPECT_EQ(p2["infos"]["versionLanceur"], "0.1.0");
}

}  // namespace
}  // namespace ls::plateforme
