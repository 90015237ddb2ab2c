// The game's sub-frames load what a browser would (a page of a local http
// server, data:, blob:, srcdoc), while the top frame stays on the game when
// the game itself tries to go to those addresses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>

#include "commun/serveur.h"
#include "fenetre_essai.h"
#include "plateforme/coquille_gtk.h"

namespace ls::plateforme {
namespace {

using Json = nlohmann::json;

// What each frame reports to the game page: its kind, its scheme, and whether
// it can see anything of the launcher's bridge.
constexpr std::string_view kAnnonce =
    R"(<script>parent.postMessage(JSON.stringify({cadre: "NOM", protocole: location.protocol,)"
    R"( lanceur: typeof window.__LANCEUR__, pont: !!(window.webkit && window.webkit.messageHandlers &&)"
    R"( window.webkit.messageHandlers.lanceur)}), "*")</script>)";

std::string annonce(std::string_view nom) {
  std::string s(kAnnonce);
  s.replace(s.find("NOM"), 3, nom);
  return s;
}

// The game page. HTTP stands for the local server's address.
constexpr std::string_view kPageJeu = R"(<!doctype html><meta charset="utf-8"><body><script>
const recus = {};
addEventListener("message", (e) => {
  try { const m = JSON.parse(e.data); recus[m.cadre] = m; } catch (_) {}
});
const annonce = (nom) => ANNONCE.replace("NOM", nom);
const cadre = (regler) => { const f = document.createElement("iframe"); regler(f); document.body.append(f); };
cadre((f) => { f.src = "HTTP/cadre.html"; });
cadre((f) => { f.src = "data:text/html;charset=utf-8," + encodeURIComponent(annonce("data")); });
cadre((f) => { f.src = URL.createObjectURL(new Blob([annonce("blob")], { type: "text/html" })); });
cadre((f) => { f.srcdoc = annonce("srcdoc"); });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  for (let i = 0; i < 250 && Object.keys(recus).length < 4; i++) await pause(20);
  // The game itself may not leave for these: the page must still be here after.
  for (const adresse of ["HTTP/haut", "data:text/html,perdu"]) {
    location.href = adresse;
    await pause(400);
  }
  await fetch("jeu://localhost/rapport?" + encodeURIComponent(JSON.stringify({ recus, adresse: location.href })));
})();
</script>)";

std::string page_jeu(const std::string& http) {
  std::string page(kPageJeu);
  for (size_t i; (i = page.find("HTTP/")) != std::string::npos;) page.replace(i, 4, http);
  // As a script literal: "</" would end the game page's own script element.
  std::string litteral = nlohmann::json(std::string(kAnnonce)).dump();
  for (size_t i; (i = litteral.find("</")) != std::string::npos;) litteral.replace(i, 2, "<\\/");
  page.replace(page.find("ANNONCE"), 7, litteral);
  return page;
}

TEST(CoquilleGtkCadres, LesCadresDuJeuChargentCeQuUnNavigateurChargerait) {
  test::Garde garde(30);
  test::Serveur serveur;
  std::atomic<int> hauts = 0;
  serveur.srv.Get("/cadre.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<!doctype html>" + annonce("http"), "text/html");
  });
  serveur.srv.Get("/haut", [&](const httplib::Request&, httplib::Response& r) {
    ++hauts;
    r.set_content("<!doctype html><p>perdu", "text/html");
  });
  serveur.demarrer();

  std::optional<Json> rapport;
  std::string adresse_vue;
  std::vector<std::string> commandes;
  Gestionnaires g;
  g.demarrage = [] {
    // Straight to the game: the launcher page's own sequence plays no part here.
    g_idle_add(
        +[](gpointer) -> gboolean {
          webkit_web_view_load_uri(test::vue_coquille(), "jeu://localhost/index.html");
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return Resultat<void>{};
  };
  g.commande = [&](const std::string& nom, Resolveur) {
    commandes.push_back(nom);
    return false;
  };
  g.jeu = [&](RequeteJeu requete, Repondeur repondre) {
    if (requete.uri == "jeu://localhost/index.html") {
      repondre(ReponseJeu{200, {{"Content-Type", "text/html; charset=utf-8"}}, page_jeu(serveur.url(""))});
      return;
    }
    if (requete.uri.starts_with("jeu://localhost/rapport?")) {
      char* texte = g_uri_unescape_string(requete.uri.substr(requete.uri.find('?') + 1).c_str(), nullptr);
      rapport = Json::parse(texte ? texte : "", nullptr, false);
      g_free(texte);
      adresse_vue = webkit_web_view_get_uri(test::vue_coquille());
      test::fermer_fenetre();
    }
    repondre(ReponseJeu{404, {{"Content-Type", "text/plain"}}, "absent"});
  };

  auto coquille = creer_coquille(ConfigFenetre{}, test::actifs_essai(), std::move(g));
  ASSERT_TRUE(coquille) << coquille.error();
  EXPECT_EQ((*coquille)->executer(), 0);

  ASSERT_TRUE(rapport) << "la page du jeu n'a pas fait son rapport : elle a été remplacée ou s'est bloquée";
  ASSERT_FALSE(rapport->is_discarded());
  for (const char* nom : {"http", "data", "blob", "srcdoc"}) {
    SCOPED_TRACE(nom);
    ASSERT_TRUE((*rapport)["recus"].contains(nom)) << rapport->dump(2);
    const Json& cadre = (*rapport)["recus"][nom];
    EXPECT_EQ(cadre["lanceur"], "undefined");
    EXPECT_EQ(cadre["pont"], false);
  }
  EXPECT_EQ((*rapport)["recus"]["http"]["protocole"], "http:");
  EXPECT_EQ((*rapport)["recus"]["data"]["protocole"], "data:");
  EXPECT_EQ((*rapport)["recus"]["blob"]["protocole"], "blob:");

  // The top frame: the server was asked, its page was not shown.
  EXPECT_EQ(hauts, 1);
  EXPECT_EQ((*rapport)["adresse"], "jeu://localhost/index.html");
  EXPECT_EQ(adresse_vue, "jeu://localhost/index.html");
  EXPECT_TRUE(commandes.empty());
}

}  // namespace
}  // namespace ls::plateforme
