// The build check of the start page against a game server fixture.
#include "protocole/verification_build.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "commun/serveur.h"
#include "protocole/aides.h"
#include "protocole/reponses.h"

namespace ls::protocole {
namespace {

using test::Diag;
using namespace std::chrono_literals;

// A fragment is enough: the tests compare bodies to tell the start page from the page that returns
// to the launcher.
constexpr const char* kAccueil = "<head>le jeu";

// The handler runs on the server's own thread while the test runs on another, hence the atomics
// and m_. corps_ has no guard, so a test must set it before it sends the request that will read
// it.
class VerificationBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    serveur_.srv.Get("/v2/version.json", [this](const httplib::Request& req, httplib::Response& res) {
      ++appels_;
      {
        // This scope must end before the slow path locks m_ again: std::mutex is not recursive,
        // and holding it twice would deadlock.
        std::lock_guard g(m_);
        requete_ = req.target;
        cache_ = req.get_header_value("Cache-Control");
      }
      if (lent_) {
        // Holds the answer until the test lets it go (or for a while at most).
        std::unique_lock g(m_);
        cv_.wait_for(g, 10s, [this] { return liberer_; });
      }
      res.status = statut_;
      res.set_content(corps_, "application/json");
    });
    serveur_.demarrer();
    racine_.ecrire("index.html", kAccueil);
  }

  // Wakes a handler still parked on cv_, so that it does not sit out the rest of its 10 s once the
  // test body is over.
  void TearDown() override { liberer(); }

  void liberer() {
    std::lock_guard g(m_);
    liberer_ = true;
    cv_.notify_all();
  }

  std::shared_ptr<Etat> etat(std::optional<std::string> pret, std::string serveur = {}) {
    Delais d = test::delais_courts();
    // With lent_ set, 300 ms runs out well before the 5 s below and the handler's 10 s, so the
    // check's own limit decides the outcome.
    d.verification_build = 300ms;
    d.lire_version = 5s;
    auto e = test::creer_etat(serveur.empty() ? serveur_.url("/v2/") : serveur, racine_.chemin(), Diag::Non, d);
    // With nullopt nothing is recorded, which gives the state where no build is ready.
    if (pret) e->poser_build_pret(*pret);
    return e;
  }

  ReponseJeu accueil(std::shared_ptr<Etat> e) {
    return appel_.servir(test::requete("jeu://localhost/index.html"),
                         ContexteJeu{std::move(e), "lanceur://localhost/index.html"});
  }

  test::Serveur serveur_;
  test::Racine racine_;
  test::Appel appel_;
  std::atomic<int> appels_ = 0;
  std::atomic<bool> lent_ = false;
  std::atomic<int> statut_ = 200;
  std::string corps_ = R"({"build":"42"})";
  std::mutex m_;
  std::condition_variable cv_;
  bool liberer_ = false;
  std::string requete_, cache_;
};

TEST_F(VerificationBuild, MemeBuildServiLAccueil) {
  ReponseJeu r = accueil(etat("42"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, kAccueil);
  EXPECT_EQ(appels_.load(), 1);
  // The server's thread wrote requete_ and cache_ under m_, so they are read under it too. Just
  // the prefix of the target is compared, as the value after "t=" is not fixed by the test.
  std::lock_guard g(m_);
  EXPECT_TRUE(requete_.starts_with("/v2/version.json?t=")) << requete_;
  EXPECT_EQ(cache_, "no-cache");
}

TEST_F(VerificationBuild, AutreBuildRenvoieAuLanceur) {
  corps_ = R"({"build":"43"})";
  ReponseJeu r = accueil(etat("42"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes, page_retour_lanceur("lanceur://localhost/index.html").entetes);
  EXPECT_EQ(r.corps, texte_retour_lanceur("lanceur://localhost/index.html"));
}

TEST_F(VerificationBuild, ComparaisonOctetParOctet) {
  // A trailing space, a leading zero or an extra letter makes another build, so there is no
  // trimming and no numeric comparison. The last body decodes to "42x".
  for (const char* serveur : {R"({"build":"42 "})", R"({"build":"042"})", R"({"build":"4\u0032x"})"}) {
    SCOPED_TRACE(serveur);
    corps_ = serveur;
    EXPECT_EQ(accueil(etat("42")).corps, texte_retour_lanceur("lanceur://localhost/index.html"));
  }
  corps_ = R"({"build":"4\u0032"})";
  EXPECT_EQ(accueil(etat("42")).corps, kAccueil);
}

TEST_F(VerificationBuild, AucunBuildPretSansAppelAuServeur) {
  // Three spellings of the start page. The zero count below shows that the launcher page is chosen
  // without asking the server.
  for (const char* uri : {"jeu://localhost/", "jeu://localhost", "jeu://localhost//index.html"}) {
    SCOPED_TRACE(uri);
    ReponseJeu r = appel_.servir(test::requete(uri), ContexteJeu{etat(std::nullopt), "lanceur://l/p.html"});
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps, texte_retour_lanceur("lanceur://l/p.html"));
  }
  EXPECT_EQ(appels_.load(), 0);
}

TEST_F(VerificationBuild, EchecDuServeurServiLAccueil) {
  struct Cas {
    int statut;
    const char* corps;
  };
  // The 404 and 503 bodies name another build, so reading them despite the status would return the
  // launcher page. The third has a number where a string is expected, the fourth is not JSON.
  const Cas cas[] = {
      {404, R"({"build":"43"})"}, {503, R"({"build":"43"})"}, {200, R"({"build":43})"}, {200, "pas du json"}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.corps);
    statut_ = c.statut;
    corps_ = c.corps;
    ReponseJeu r = accueil(etat("42"));
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps, kAccueil);
  }
}

TEST_F(VerificationBuild, ServeurInjoignableServiLAccueil) {
  test::Serveur ferme;
  // Starting the server first gives it a real port; stopping it leaves an address where nothing
  // listens.
  ferme.demarrer();
  std::string adresse = ferme.url("/v2/");
  ferme.srv.stop();
  ReponseJeu r = accueil(etat("42", adresse));
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, kAccueil);
}

TEST_F(VerificationBuild, ReponseApresLeDelaiServiLAccueil) {
  // The server would say "another build", but only after the check's limit.
  corps_ = R"({"build":"43"})";
  lent_ = true;
  ReponseJeu r = accueil(etat("42"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, kAccueil);
  // The request did reach the server, so the start page comes from the expired limit and not from
  // a failed connection.
  EXPECT_EQ(appels_.load(), 1);
}

// The race itself: the late answer must not give a second verdict.
TEST_F(VerificationBuild, UnSeulVerdictQuandLaReponseArriveApres) {
  corps_ = R"({"build":"43"})";
  lent_ = true;
  auto e = etat("42");
  std::atomic<int> verdicts = 0;
  std::promise<Verdict> premier;
  verifier_build(e, [&](Verdict v) {
    // fetch_add returns the count before the addition, so the first verdict alone fills the
    // promise. A second set_value would throw; counting lets the final check report it instead.
    if (verdicts.fetch_add(1) == 0) premier.set_value(v);
  });
  // Taking the future after the call is fine: a verdict that has already arrived is kept in the
  // promise's shared state.
  auto futur = premier.get_future();
  ASSERT_EQ(futur.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(futur.get(), Verdict::Servir);

  // Let the server answer and wait until the client has handed the answer over
  // (a second request on the same client is served after it).
  liberer();
  // liberer_ stays true, so the second request would pass straight through even if it still saw
  // lent_ set.
  lent_ = false;
  std::promise<void> apres;
  e->client->recevoir(http::Requete{.url = serveur_.url("/v2/version.json")},
                      [&](Resultat<http::Reponse>) { apres.set_value(); });
  ASSERT_EQ(apres.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(verdicts.load(), 1);
}

}  // namespace
}  // namespace ls::protocole
