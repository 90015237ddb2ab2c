// The `maj_lanceur` command from end to end: an in-process feed, a signed
// archive made here, a real launcher directory and a fake shell.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <format>
#include <memory>
#include <mutex>
#include <random>

#include "lib/maj_lanceur.h"
#include "updater/aide.h"
#include "commun/serveur.h"

namespace ls {
namespace {

namespace fs = std::filesystem;
using test::EntreeTar;
using Type = EntreeTar::Type;

// Records what the update asks of its shell, so that a test can check events and restarts without
// a window or a real restart.
class FausseCoquille : public Coquille {
 public:
  // Guards evenements, which emettre() fills and charges() copies.
  std::mutex verrou;
  std::vector<std::pair<std::string, std::string>> evenements;
  std::atomic<int> redemarrages{0};

  void emettre(std::string_view evenement, std::string charge) override {
    std::lock_guard g(verrou);
    evenements.emplace_back(evenement, std::move(charge));
  }
  void redemarrer() override { ++redemarrages; }
  std::string adresse_page_lanceur() const override { return "lanceur://localhost/index.html"; }
  // Runs the work at once on the calling thread: it is over when this returns, and no event loop
  // is needed.
  void sur_fil_principal(std::function<void()> travail) override { travail(); }
};

class MajLanceur : public ::testing::Test {
 protected:
  // One key pair for the whole suite: the tests sign with it and application() hands out its
  // public half, so the two match.
  static inline test::Cles* cles_ = nullptr;
  static void SetUpTestSuite() { cles_ = new test::Cles(); }
  static void TearDownTestSuite() { delete cles_; }

  test::DossierTemp racine_{"maj-lanceur"};
  // Built from racine_, so it must stay declared after it.
  fs::path bundle_ = racine_ / "long-sillage-launcher";
  std::unique_ptr<test::Serveur> serveur_;
  // Atomic because the server's handlers count while the test's thread reads. publier() does not
  // reset them.
  std::atomic<int> requetes_flux_{0}, requetes_archive_{0};
  FausseCoquille coquille_;
  // The top directory bears the bundle's name, and the program's content, "nouveau" against the
  // "ancien" that SetUp() writes, tells which version is on disk.
  const std::string archive_ = test::tar_gz({
      {"long-sillage-launcher/", Type::Dossier, "", "", 0755},
      {"long-sillage-launcher/long-sillage-launcher", Type::Fichier, "nouveau", "", 0755},
      {"long-sillage-launcher/donnees.bin", Type::Fichier, [] {
         // Bytes that gzip cannot shrink, so that the archive arrives in several pieces.
         std::mt19937 alea(7);
         std::string s;
         for (int i = 0; i < 200000; ++i) s.push_back(static_cast<char>(alea()));
         return s;
       }()},
  });

  // The variable may come from the environment of the test run, where it would turn updates off
  // and make the tests that expect one fail.
  void SetUp() override {
    unsetenv("LS_SANS_MAJ_LANCEUR");
    fs::create_directories(bundle_);
    test::ecrire_fichier(bundle_ / "long-sillage-launcher", "ancien");
  }
  void TearDown() override { unsetenv("LS_SANS_MAJ_LANCEUR"); }

  // A new feed that offers `version`; the archive is served in pieces
  // without Content-Length, or whole with it.
  enum class Longueur { Absente, Annoncee };
  // Each call replaces the server, so an Application built earlier still holds the former address.
  // The handlers run after this function has returned, hence the copies of its parameters.
  void publier(std::string version, std::string signature, Longueur longueur = Longueur::Absente,
               int statut_flux = 200) {
    serveur_.reset();
    serveur_ = std::make_unique<test::Serveur>();
    serveur_->srv.Get("/latest.json", [=, this](const httplib::Request&, httplib::Response& rep) {
      ++requetes_flux_;
      rep.status = statut_flux;
      // The archive's address is formed at each request, once demarrer() has run, and not when the
      // route is registered.
      rep.set_content(std::format(R"({{"version":"{}","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                                  version, serveur_->url("/lanceur.tar.gz"), signature),
                      "application/json");
    });
    serveur_->srv.Get("/lanceur.tar.gz", [=, this](const httplib::Request&, httplib::Response& rep) {
      ++requetes_archive_;
      if (longueur == Longueur::Annoncee) {
        rep.set_content(archive_, "application/gzip");
        return;
      }
      // Called again with the position reached until done(). At 16,384 bytes a piece, the 200,000
      // random bytes alone take 13 calls. No length is announced, so the events' total is null.
      rep.set_chunked_content_provider("application/gzip", [this](size_t position, httplib::DataSink& sink) {
        if (position >= archive_.size()) {
          sink.done();
          return true;
        }
        sink.write(archive_.data() + position, std::min<size_t>(16384, archive_.size() - position));
        return true;
      });
    });
    serveur_->demarrer();
  }

  // Call publier() first, since the address is read from serveur_. The installed version is 0.1.0:
  // a feed offering 0.2.0 leads to an update, 0.1.0 or 0.0.9 to none.
  maj::Application application() const {
    maj::Application a;
    a.reglages.endpoints.push_back(*maj::lire_url(serveur_->url("/latest.json")));
    a.reglages.pubkey = cles_->pubkey();
    a.reglages.dangerousInsecureTransportProtocol = true;
    a.version = "0.1.0";
    a.executable = [this] { return Resultat<fs::path>(bundle_ / "long-sillage-launcher"); };
    return a;
  }

  // Returns a copy made under the lock, and checks on the way that no event bears another name.
  std::vector<std::string> charges() {
    std::lock_guard g(coquille_.verrou);
    std::vector<std::string> c;
    for (const auto& [nom, charge] : coquille_.evenements) {
      EXPECT_EQ(nom, "progression-lanceur");
      c.push_back(charge);
    }
    return c;
  }

  // Every event's `octets` grows from the first piece to the whole archive.
  void verifier_progression(const std::vector<std::string>& c, std::string_view total) {
    // A failed ASSERT leaves only this helper, not the test that called it. More than one event is
    // required, otherwise growth would prove nothing.
    ASSERT_GT(c.size(), 1u);
    uint64_t avant = 0;
    for (const auto& charge : c) {
      uint64_t octets = 0;
      ASSERT_EQ(std::sscanf(charge.c_str(), R"({"octets":%lu,)", &octets), 1) << charge;
      EXPECT_GT(octets, avant) << charge;
      // In the format a doubled brace stands for one, so with "null" each event must end in
      // ,"total":null}.
      EXPECT_TRUE(charge.ends_with(std::format(R"(,"total":{}}})", total))) << charge;
      avant = octets;
    }
    EXPECT_EQ(avant, archive_.size());
  }
};

TEST_F(MajLanceur, InstalleLaNouvelleVersionPuisRedemarre) {
  publier("0.2.0", cles_->signer(archive_, "timestamp:1\tversion:0.2.0"));
  auto r = maj_lanceur(coquille_, application());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, IssueMajLanceur::Redemarrage);
  EXPECT_EQ(coquille_.redemarrages, 1);
  EXPECT_EQ(test::lire_fichier(bundle_ / "long-sillage-launcher"), "nouveau");
  verifier_progression(charges(), "null");
}

TEST_F(MajLanceur, LeTotalAnnonceAccompagneChaqueEvenement) {
  // The feed says "v0.2.0" and the signed text "0.2.0": the leading v must not prevent the update.
  publier("v0.2.0", cles_->signer(archive_, "version:0.2.0"), Longueur::Annoncee);
  auto r = maj_lanceur(coquille_, application());
  ASSERT_TRUE(r) << r.error();
  verifier_progression(charges(), std::to_string(archive_.size()));
}

TEST_F(MajLanceur, LaVariableDEnvironnementCoupeToutMemeVide) {
  publier("0.2.0", cles_->signer(archive_, "version:0.2.0"));
  setenv("LS_SANS_MAJ_LANCEUR", "", 1);
  auto r = maj_lanceur(coquille_, application());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, IssueMajLanceur::Rien);
  // The feed was not even asked, so the variable is looked at before the first request.
  EXPECT_EQ(requetes_flux_, 0);
  // Read at every call: without it the next run updates.
  unsetenv("LS_SANS_MAJ_LANCEUR");
  r = maj_lanceur(coquille_, application());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, IssueMajLanceur::Redemarrage);
}

TEST_F(MajLanceur, RienDeNouveauNeTelechargeRien) {
  // The same version, an older one, then a newer one whose status 204 means no content: the status
  // must win over the version in the body.
  for (auto [version, statut] : {std::pair{"0.1.0", 200}, std::pair{"0.0.9", 200}, std::pair{"9.0.0", 204}}) {
    SCOPED_TRACE(version);
    requetes_archive_ = 0;
    publier(version, "c2ln", Longueur::Absente, statut);
    auto r = maj_lanceur(coquille_, application());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, IssueMajLanceur::Rien);
    EXPECT_EQ(requetes_archive_, 0);
    EXPECT_TRUE(charges().empty());
    EXPECT_EQ(coquille_.redemarrages, 0);
  }
}

TEST_F(MajLanceur, UnEchecRendSonTexteEtLaisseLeLanceurIntact) {
  // The signature is made for a copy with one bit changed at byte 100, so it is well formed but
  // does not match the archive served.
  std::string autre = archive_;
  autre[100] ^= 1;
  publier("0.2.0", cles_->signer(autre, "version:0.2.0"));
  auto r = maj_lanceur(coquille_, application());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The signature verification failed");
  // The events reach the full size although the run fails: the signature is checked once the whole
  // archive has arrived.
  verifier_progression(charges(), "null");
  EXPECT_EQ(coquille_.redemarrages, 0);
  EXPECT_EQ(test::lire_fichier(bundle_ / "long-sillage-launcher"), "ancien");
  EXPECT_EQ(fs::directory_iterator(racine_.chemin())->path(), bundle_);

  // The next run starts again from the feed, with its own counter.
  coquille_.evenements.clear();
  // The events were cleared because this run counts from zero again: after the first run's final
  // size, a smaller count would fail the growth check.
  r = maj_lanceur(coquille_, application());
  ASSERT_FALSE(r);
  EXPECT_EQ(requetes_flux_, 2);
  // Its last event counts this run's bytes only.
  verifier_progression(charges(), "null");
}

TEST_F(MajLanceur, LesEchecsDuFluxEtDeLInstallationSontRendusTels) {
  publier("0.2.0", "c2ln", Longueur::Absente, 500);
  auto r = maj_lanceur(coquille_, application());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not fetch a valid release JSON from the remote");

  auto sans_points = application();
  // Only this copy loses its endpoints; application() builds a new one at each call.
  sans_points.reglages.endpoints.clear();
  r = maj_lanceur(coquille_, sans_points);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Updater does not have any endpoints set.");

  auto sans_bundle = application();
  // The directory that should hold the program does not exist, and the error expected below names
  // that directory, not the program.
  sans_bundle.executable = [this] { return Resultat<fs::path>(racine_ / "absent" / "long-sillage-launcher"); };
  publier("0.2.0", cles_->signer(archive_, "version:0.2.0"));
  // publier() has just replaced the server, while sans_bundle was built with the address of the
  // one answering 500.
  sans_bundle.reglages.endpoints = application().reglages.endpoints;
  r = maj_lanceur(coquille_, sans_bundle);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::format("« {} » : No such file or directory", (racine_ / "absent").string()));
  // Covers all three failures above, as the counter is never reset within the test.
  EXPECT_EQ(coquille_.redemarrages, 0);
}

}  // namespace
}  // namespace ls
