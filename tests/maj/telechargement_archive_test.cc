// Downloading the launcher archive: piece reports, status texts, signature.
#include <gtest/gtest.h>

#include <format>
#include <mutex>

#include "commun/cles_minisign.h"
#include "commun/serveur.h"
#include "maj/telechargement_archive.h"

namespace ls::maj {
namespace {

// Downloads archives from a local HTTP server and checks the reported pieces, the end report, the
// failure texts and the signature check. A test registers its routes, starts the server, builds an
// update pointing at one route and downloads it while a journal records the callbacks. The route
// handlers run on the server's threads and leave the request headers in fields shared with the
// test, under a mutex. The signing keys are made once for the whole suite.
class Telechargement : public ::testing::Test {
 protected:
  static inline test::ClesMinisign* cles_ = nullptr;
  static void SetUpTestSuite() { cles_ = new test::ClesMinisign(); }
  static void TearDownTestSuite() { delete cles_; }

  // The bytes repeat every 251 positions, and 10 000 is not a multiple of 251. Neighbouring pieces
  // therefore differ, and a lost, doubled or swapped piece changes the content instead of passing
  // unseen.
  const std::string archive_ = [] {
    std::string s;
    for (int i = 0; i < 300000; ++i) s.push_back(static_cast<char>(i * 7 % 251));
    return s;
  }();
  test::Serveur serveur_;
  // Guards accept_ and agent_, which a handler writes while the test thread may read them.
  std::mutex verrou_;
  std::string accept_, agent_;

  // The archive in pieces of 10 000 bytes, without Content-Length.
  void servir_par_morceaux(const std::string& chemin, std::string corps) {
    serveur_.srv.Get(chemin, [this, corps](const httplib::Request& req, httplib::Response& rep) {
      noter(req);
      // The provider runs after the handler has returned, so it holds its own copy of the body.
      rep.set_chunked_content_provider("application/octet-stream", [corps](size_t position, httplib::DataSink& sink) {
        // The provider is called again with the position reached so far. The 300 000 bytes go out
        // in 30 writes, then the call at position 300 000 ends the stream.
        if (position >= corps.size()) {
          sink.done();
          return true;
        }
        sink.write(corps.data() + position, std::min<size_t>(10000, corps.size() - position));
        return true;
      });
    });
  }
  // Unlike the piecewise route, set_content gives the body a known size, so the response carries a
  // Content-Length.
  void servir(const std::string& chemin, int statut, std::string corps) {
    serveur_.srv.Get(chemin, [this, statut, corps](const httplib::Request& req, httplib::Response& rep) {
      noter(req);
      rep.status = statut;
      rep.set_content(corps, "application/octet-stream");
    });
  }
  // Keeps the headers of the latest request only; each new one overwrites them.
  void noter(const httplib::Request& req) {
    std::lock_guard g(verrou_);
    accept_ = req.get_header_value("Accept");
    agent_ = req.get_header_value("User-Agent");
  }

  // Builds by hand the update that a feed check would give. The default version matches the
  // "version:0.2.0" signed in the tests, so a version mismatch appears only where a test asks for
  // it.
  MiseAJour mise_a_jour(const std::string& chemin, std::string signature, std::string version = "0.2.0") {
    ParametresMaj a;
    a.reglages.endpoints.push_back(*lire_url("http://127.0.0.1/"));
    a.reglages.pubkey = cles_->base64();
    // This running version comes back in the User-Agent: 0.1.0 gives "lanceur-maj/0.1.0".
    a.version = "0.1.0";
    a.executable = [] { return Resultat<std::filesystem::path>(std::filesystem::path("/opt/l/l")); };
    auto act = preparer_mise_a_jour(a);
    EXPECT_TRUE(act);
    MiseAJour m;
    m.version = *lire_semver(version);
    m.url = serveur_.url(chemin);
    m.signature = std::move(signature);
    m.reglages = a.reglages;
    // The client comes from the prepared updater, so the download is tested with the HTTP settings
    // made there.
    m.client = act->client;
    return m;
  }

  // What the callbacks saw, in order.
  struct Journal {
    std::vector<uint64_t> longueurs;
    std::vector<std::optional<uint64_t>> totaux;
    int fins = 0;
    // Number of pieces seen when the end was reported. If it equals the final count, no piece came
    // later.
    size_t morceaux_avant_fin = 0;
  };
  Resultat<std::string> telecharger(const MiseAJour& m, Journal& j) {
    // The callbacks write into the caller's journal by reference, so it must outlive the call. Use
    // a fresh journal for each download, since the counts are not reset.
    return telecharger_mise_a_jour(
        m,
        [&](uint64_t n, std::optional<uint64_t> total) {
          EXPECT_EQ(j.fins, 0) << "un morceau après la fin";
          j.longueurs.push_back(n);
          j.totaux.push_back(total);
        },
        [&] {
          ++j.fins;
          j.morceaux_avant_fin = j.longueurs.size();
        });
  }
};

// An unusable length gives no total instead of an error. One leading plus sign is accepted, but
// spaces, a second sign or a value above 64 bits are not: 18446744073709551616 gives nullopt, just
// like an absent header.
TEST(TailleAnnoncee, SuitLesReglesDeContentLength) {
  const std::pair<std::optional<std::string_view>, std::optional<uint64_t>> cas[] = {
      {"123", 123},
      {"+123", 123},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {" 123", std::nullopt},
      {"1 23", std::nullopt},
      {"123\t", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
      {"12\xc3\xa9", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [valeur, attendu] : cas) {
    SCOPED_TRACE(valeur ? std::string(*valeur) : "(absent)");
    EXPECT_EQ(taille_annoncee(valeur), attendu);
  }
}

TEST_F(Telechargement, RapporteChaqueMorceauPuisLaFinEtRendLArchiveVerifiee) {
  servir_par_morceaux("/a.tar.gz", archive_);
  servir("/longueur.tar.gz", 200, archive_);
  serveur_.demarrer();
  const auto sig = cles_->signer_base64(archive_, "version:0.2.0");

  // The same archive is served without and then with a Content-Length, and the two downloads may
  // differ only in the total they report.
  for (std::string chemin : {"/a.tar.gz", "/longueur.tar.gz"}) {
    SCOPED_TRACE(chemin);
    Journal j;
    auto r = telecharger(mise_a_jour(chemin, sig), j);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, archive_);
    EXPECT_EQ(j.fins, 1);
    EXPECT_EQ(j.morceaux_avant_fin, j.longueurs.size());
    uint64_t somme = 0;
    for (auto n : j.longueurs) {
      EXPECT_GT(n, 0u);
      somme += n;
    }
    EXPECT_EQ(somme, archive_.size());
    // A single report for the whole body would also give the right sum, so this requires real
    // progress.
    EXPECT_GT(j.longueurs.size(), 1u);
    // Stays empty for the piecewise route: with no announced length, every report must carry no
    // total.
    std::optional<uint64_t> total;
    if (chemin == "/longueur.tar.gz") total = archive_.size();
    for (const auto& t : j.totaux) EXPECT_EQ(t, total);
    std::lock_guard g(verrou_);
    EXPECT_EQ(accept_, "application/octet-stream");
    EXPECT_EQ(agent_, "lanceur-maj/0.1.0");
  }
}

// The status is judged before any callback and before the signature, so the error page never
// counts as progress. 599 has no standard reason phrase, which gives the "<unknown status code>"
// text.
TEST_F(Telechargement, UnStatutHorsDe2xxEstRefuseSansRienRapporter) {
  servir("/absent", 404, "page d'erreur");
  servir("/etrange", 599, "x");
  serveur_.demarrer();
  const std::pair<std::string, std::string> cas[] = {
      {"/absent", "`Download request failed with status: 404 Not Found`"},
      {"/etrange", "`Download request failed with status: 599 <unknown status code>`"},
  };
  for (const auto& [chemin, erreur] : cas) {
    SCOPED_TRACE(chemin);
    Journal j;
    auto r = telecharger(mise_a_jour(chemin, "c2ln"), j);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), erreur);
    EXPECT_TRUE(j.longueurs.empty());
    EXPECT_EQ(j.fins, 0);
  }
}

TEST_F(Telechargement, UnCorpsInterrompuEchoueAvecLeTexteDuClient) {
  serveur_.srv.Get("/coupe", [](const httplib::Request&, httplib::Response& rep) {
    // Announces 1 000 000 bytes but sends 1000, so the client can tell that the body is
    // incomplete.
    rep.set_content_provider(1000000, "application/octet-stream", [](size_t position, size_t, httplib::DataSink& sink) {
      if (position > 0) return false;  // drops the connection after the first piece
      std::string debut(1000, 'x');
      sink.write(debut.data(), debut.size());
      return true;
    });
  });
  serveur_.demarrer();
  Journal j;
  auto r = telecharger(mise_a_jour("/coupe", "c2ln"), j);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // The response started with a success status, so the error must come from the transfer, not from
  // the status check.
  EXPECT_EQ(r.error().find("Download request failed"), std::string::npos) << r.error();
  EXPECT_EQ(j.fins, 0);
  for (const auto& t : j.totaux) EXPECT_EQ(t, 1000000u);

  auto injoignable = mise_a_jour("/x", "c2ln");
  // Covers a failure before any response: the connection to port 1 should be refused, and the
  // message must name the host.
  injoignable.url = "http://127.0.0.1:1/x";
  Journal j2;
  auto r2 = telecharger(injoignable, j2);
  ASSERT_FALSE(r2);
  EXPECT_NE(r2.error().find("127.0.0.1"), std::string::npos) << r2.error();
}

// The signature covers the whole archive and can be checked only once the body is complete. The
// progress and end reports therefore arrive in full before the failure, and the end callback does
// not mean that the archive was accepted.
TEST_F(Telechargement, UneSignatureFausseEchoueApresLaProgressionComplete) {
  servir_par_morceaux("/a.tar.gz", archive_);
  serveur_.demarrer();
  std::string autre = archive_;
  // One flipped bit gives a signature that is well formed but made for other bytes than those
  // served.
  autre[0] ^= 1;
  const std::pair<std::string, std::string> cas[] = {
      {cles_->signer_base64(autre, "version:0.2.0"), "The signature verification failed"},
      {cles_->signer_base64(archive_, "version:0.1.9"),
       "The update was signed for version 0.1.9 but the update endpoint announced version 0.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
  };
  for (const auto& [signature, erreur] : cas) {
    SCOPED_TRACE(erreur);
    Journal j;
    auto r = telecharger(mise_a_jour("/a.tar.gz", signature), j);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), erreur);
    EXPECT_EQ(j.fins, 1);
    uint64_t somme = 0;
    for (auto n : j.longueurs) somme += n;
    EXPECT_EQ(somme, archive_.size());
  }

  // This signature is valid but names no version. It fails only because the setting on the next
  // line requires one.
  auto exigee = mise_a_jour("/a.tar.gz", cles_->signer_base64(archive_, "timestamp:1"));
  exigee.reglages.requireSignedVersion = true;
  Journal j;
  auto r = telecharger(exigee, j);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The update signature does not specify the version it was signed for"));
}

}  // namespace
}  // namespace ls::maj
