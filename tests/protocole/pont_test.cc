/*
 * Checks the script that the diagnostic mode inserts into the home page, and the journal that
 * receives what it sends. The first tests compare injected pages and journal records as plain
 * text. The later ones write injected pages to disk, run them in one node process under jsdom and
 * read back a JSON report with the requests sent and the console lines for each page. LS_DIAG_JS
 * is process-wide state that changes the injected text, so tests set it through a guard object.
 */
#include "protocole/pont.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocole/aides.h"

namespace ls::protocole {
namespace {

// Sets or removes LS_DIAG_JS for one test, restoring the previous value.
class VariableDiagJs {
 public:
  // The old value is copied into a string before the variable changes, because the pointer from
  // getenv may not survive setenv. nullopt removes the variable, while "" sets it to empty;
  // injecter_pont treats the two differently.
  explicit VariableDiagJs(std::optional<std::string> valeur) {
    if (const char* v = std::getenv("LS_DIAG_JS")) avant_ = v;
    if (valeur) {
      ::setenv("LS_DIAG_JS", valeur->c_str(), 1);
    } else {
      ::unsetenv("LS_DIAG_JS");
    }
  }
  // Removing the variable when it was absent before matters, since leaving it empty would still
  // add an empty script element to later pages.
  ~VariableDiagJs() {
    if (avant_) {
      ::setenv("LS_DIAG_JS", avant_->c_str(), 1);
    } else {
      ::unsetenv("LS_DIAG_JS");
    }
  }

 private:
  std::optional<std::string> avant_;
};

const std::string kPont(script_pont());

TEST(InjecterPont, ScriptsApresLePremierHead) {
  struct Cas {
    const char* nom;
    std::optional<std::string> diag_js;
    std::string page;
    std::string attendu;
  };
  // The order is bridge, then the LS_DIAG_JS script, then the rest of the page. An empty variable
  // still gives an empty element, and one that is not UTF-8 is left out. Only the exact text
  // "<head>" counts, at its first occurrence. Invalid bytes in the page are replaced even when
  // nothing is inserted: FF and FE each become one U+FFFD.
  const Cas cas[] = {
      {"sans LS_DIAG_JS", std::nullopt, "<html><head><title>t</title></head></html>",
       "<html><head>" + kPont + "<title>t</title></head></html>"},
      {"LS_DIAG_JS vide", "", "<head>x", "<head>" + kPont + "<script></script>x"},
      {"LS_DIAG_JS script", "window.a=1;", "<head>x", "<head>" + kPont + "<script>window.a=1;</script>x"},
      {"LS_DIAG_JS non échappé", "</script><b>", "<head>", "<head>" + kPont + "<script></script><b></script>"},
      {"LS_DIAG_JS pas UTF-8", std::string("a\xFF"), "<head>x", "<head>" + kPont + "x"},
      {"deux head", std::nullopt, "<head>a<head>b", "<head>" + kPont + "a<head>b"},
      {"HEAD en capitales", std::nullopt, "<HEAD>a", "<HEAD>a"},
      {"head avec attribut", std::nullopt, "<head lang=fr>a", "<head lang=fr>a"},
      {"page vide", std::nullopt, "", ""},
      {"UTF-8 invalide avec insertion", std::nullopt, "<head>\xC3(", "<head>" + kPont + "\xEF\xBF\xBD("},
      {"UTF-8 invalide sans insertion", std::nullopt,
       "a\xFF\xFE"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"accents gardés", std::nullopt, "<head>\xC3\xA9t\xC3\xA9", "<head>" + kPont + "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    VariableDiagJs variable(c.diag_js);
    EXPECT_EQ(injecter_pont(c.page), c.attendu);
  }
}

// A value cached at the first injection would fail the second check. The direct setenv needs no
// clean-up of its own, because the guard restores what it saw at construction.
TEST(InjecterPont, VariableRelueAChaqueInjection) {
  VariableDiagJs variable("un()");
  EXPECT_NE(injecter_pont("<head>").find("<script>un()</script>"), std::string::npos);
  ::setenv("LS_DIAG_JS", "deux()", 1);
  EXPECT_NE(injecter_pont("<head>").find("<script>deux()</script>"), std::string::npos);
}

TEST(ScriptPont, UnSeulElementScriptSansRetourALaLigne) {
  // No line feed: the page's own line numbers in "ERREUR" records stay right.
  EXPECT_TRUE(kPont.starts_with("<script>"));
  EXPECT_TRUE(kPont.ends_with("</script>"));
  // "</script>" is nine characters long, so its first occurrence is also the one at the end. An
  // earlier one, even inside a JavaScript string, would make the browser close the element there.
  EXPECT_EQ(kPont.find("</script>"), kPont.size() - 9);
  EXPECT_EQ(kPont.find('\n'), std::string::npos);
}

// Calls the journal function directly, without the route. Leading and trailing blanks of the body
// are kept, so nothing is trimmed before the line feed is added.
TEST(JournalJeu, LigneEntiereEt204) {
  struct Cas {
    std::string corps;
    std::string ligne;
  };
  const Cas cas[] = {
      {"a b", "[jeu] a b\n"},
      {"", "[jeu] \n"},
      {"  deux\nlignes ", "[jeu]   deux\nlignes \n"},
      {"x\xFFy", "[jeu] x\xEF\xBF\xBDy\n"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.corps);
    test::CaptureJournal capture;
    ReponseJeu r = journal_jeu(c.corps);
    EXPECT_EQ(r.statut, 204);
    EXPECT_EQ(r.entetes, (http::Entetes{{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}}));
    EXPECT_EQ(r.corps, "");
    EXPECT_EQ(capture.ecritures(), std::vector<std::string>{c.ligne});
  }
}

// The bridge script's behaviour, run under jsdom from the page tests' own
// installation (tests/page/node_modules).
class PontDansLaPage : public ::testing::Test {
 protected:
  // A missing tool is a failure, not a skip. FAIL() leaves SetUp at once, and gtest then does not
  // run the test body.
  void SetUp() override {
    jsdom_ = std::filesystem::path(LS_RACINE_SOURCES) / "tests/page/node_modules/jsdom";
    if (!std::filesystem::exists(jsdom_ / "package.json")) FAIL() << "jsdom absent : lancer scripts/setup";
    if (std::system("node --version > /dev/null 2>&1") != 0) FAIL() << "node absent : lancer scripts/setup";
  }

  // Injects the bridge into pages with these bodies, runs them all in one
  // node process (jsdom takes seconds to load), gives one JSON report per page.
  std::vector<nlohmann::json> executer(const std::vector<std::pair<std::string, std::string>>& pages) {
    // Removed so that the pages carry the bridge alone, whatever the environment of the test run
    // holds.
    VariableDiagJs variable(std::nullopt);
    test::Racine dossier;
    std::string commande =
        "node " + std::string(LS_RACINE_SOURCES) + "/tests/protocole/pont_jsdom.js " + jsdom_.string();
    for (size_t i = 0; i < pages.size(); ++i) {
      auto page = dossier.chemin() / ("page" + std::to_string(i) + ".html");
      // The stream is a temporary, destroyed at the end of this statement, so the page is flushed
      // and closed before node is started.
      std::ofstream(page) << injecter_pont("<!doctype html><html><head></head><body>" + pages[i].first +
                                           "</body></html>");
      // Each page is one path=mode argument, in the order of the vector; callers match report i
      // with page i.
      commande += std::format(" {}={}", page.string(), pages[i].second);
    }
    FILE* flux = ::popen(commande.c_str(), "r");
    if (!flux) {
      ADD_FAILURE() << "popen";
      return {};
    }
    std::string sortie;
    char tampon[4096];
    while (size_t n = std::fread(tampon, 1, sizeof tampon, flux)) sortie.append(tampon, n);
    // The output has been read to its end before this call, which then waits for node and gives
    // its exit status.
    int statut = ::pclose(flux);
    // EXPECT rather than ASSERT, because this function returns a value and ASSERT needs a void
    // one. WEXITSTATUS has a meaning only after a normal exit, hence the order of the two tests.
    EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << "node a échoué : " << sortie;
    // The last argument turns exceptions off: bad JSON gives a discarded value, tested next. The
    // size test is what allows callers to index the reports by page.
    auto json = nlohmann::json::parse(sortie, nullptr, false);
    if (json.is_discarded() || !json.is_array() || json.size() != pages.size()) {
      ADD_FAILURE() << "rapport illisible : " << sortie;
      return {};
    }
    return json.get<std::vector<nlohmann::json>>();
  }

  static std::vector<std::string> corps_envoyes(const nlohmann::json& rapport) {
    std::vector<std::string> corps;
    for (const auto& e : rapport["envois"]) {
      EXPECT_EQ(e["adresse"], "__journal");
      EXPECT_EQ(e["methode"], "POST");
      corps.push_back(e["corps"]);
    }
    return corps;
  }

  std::filesystem::path jsdom_;
};

// Ends the expected list of each page, because inline scripts run before the load event.
const std::string kCharge = "chargé jeu://localhost/index.html secure=true 1024x768";

TEST_F(PontDansLaPage, EnregistrementsParEvenement) {
  struct Cas {
    const char* nom;
    std::string corps_page;
    std::vector<std::string> envois;
    std::vector<std::string> console;
  };
  // The expected sends and the expected console lines differ on purpose: the bridge formats
  // arguments its own way, preferring an object's stack to its JSON, while the page's console
  // still gets the call. With a circular object the record is dropped, yet the console line and
  // the later load record remain.
  const std::vector<Cas> cas = {
      {"chargement", "", {kCharge}, {}},
      // Line 2 of the page: the injected script adds no line.
      {"erreur",
       "<script>\nthrow new Error(\"boum\")</script>",
       {"ERREUR boum jeu://localhost/index.html:2", kCharge},
       {}},
      {"console.error",
       "<script>console.error(\"x\",{a:1})</script>",
       {"console.error x {\"a\":1}", kCharge},
       {"x {\"a\":1}"}},
      {"promesse",
       "<script>var e=new Event(\"unhandledrejection\");e.reason=\"raté\";dispatchEvent(e)</script>",
       {"PROMESSE raté", kCharge},
       {}},
      {"conversions",
       "<script>console.error(null,undefined,5,{stack:\"PILE\"},[1,\"a\"],\"\")</script>",
       {"console.error null undefined 5 PILE [1,\"a\"] ", kCharge},
       {"null undefined 5 {\"stack\":\"PILE\"} [1,\"a\"] "}},
      {"objet circulaire abandonné",
       "<script>var o={};o.o=o;console.error(\"c\",o)</script>",
       {kCharge},
       {"c <circulaire>"}},
  };
  std::vector<std::pair<std::string, std::string>> pages;
  for (const auto& c : cas) pages.emplace_back(c.corps_page, "ok");
  auto rapports = executer(pages);
  // Fatal, since executer returns an empty vector on failure and the loop would index past its
  // end.
  ASSERT_EQ(rapports.size(), cas.size());
  for (size_t i = 0; i < cas.size(); ++i) {
    SCOPED_TRACE(cas[i].nom);
    EXPECT_EQ(corps_envoyes(rapports[i]), cas[i].envois);
    EXPECT_EQ(rapports[i]["console"].get<std::vector<std::string>>(), cas[i].console);
  }
}

TEST_F(PontDansLaPage, EchecDEnvoiJamaisVuDuJeu) {
  // A failing request neither breaks the page nor comes back as an unhandled
  // rejection (node would stop with an error), and the console still gets its line.
  const std::string page = "<script>console.error(\"x\");document.title=\"suite\"</script>";
  auto rapports = executer({{page, "rejette"}, {page, "leve"}});
  ASSERT_EQ(rapports.size(), 2u);
  for (const auto& rapport : rapports) {
    // The title is set after console.error in the same script, so finding it proves that the
    // script was not interrupted.
    EXPECT_EQ(rapport["titre"], "suite");
    EXPECT_EQ(rapport["console"].get<std::vector<std::string>>(), std::vector<std::string>{"x"});
    EXPECT_EQ(corps_envoyes(rapport), (std::vector<std::string>{"console.error x", kCharge}));
  }
}

}  // namespace
}  // namespace ls::protocole
