// The `maj_lanceur` command from end to end: an in-process feed, a signed
// archive made here, a real launcher directory and a fake shell.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <format>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <algorithm>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "maj/maj_lanceur.h"
#include "commun/cles_minisign.h"
#include "maj/aide.h"
#include "commun/serveur.h"

namespace ls {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using maj::IssueMajLanceur;
using test::EntreeTar;
using Type = EntreeTar::Type;

// Records what the command asks of the shell instead of doing it: events are kept in order and
// restarts are counted. The lock and the atomic counter let the command call it from another
// thread than the test's, as `lancer_borne` does.
class FausseCoquille : public Coquille {
 public:
  std::mutex verrou;
  std::vector<std::pair<std::string, std::string>> evenements;
  std::atomic<int> redemarrages{0};

  void emettre(std::string_view evenement, std::string charge) override {
    std::lock_guard g(verrou);
    evenements.emplace_back(evenement, std::move(charge));
  }
  void redemarrer() override { ++redemarrages; }
  std::string adresse_page_lanceur() const override { return "lanceur://localhost/index.html"; }
  // Runs the work at once on the calling thread, so there is no main loop to turn and nothing is
  // left pending when the command returns.
  void sur_fil_principal(std::function<void()> travail) override { travail(); }
};

// Gives each test its own root folder, installed launcher, shell and counters. A test sets the
// special answers it wants, calls `publier` to start a feed, takes its parameters from
// `application` and runs the command, then checks the result, the recorded events and the files on
// disk.
class MajLanceur : public ::testing::Test {
 protected:
  // One key pair for the whole suite: `publier` gets signatures made with it, and `application`
  // hands out its public half.
  static inline test::ClesMinisign* cles_ = nullptr;
  static void SetUpTestSuite() { cles_ = new test::ClesMinisign(); }
  static void TearDownTestSuite() { delete cles_; }

  test::DossierTemp racine_{"maj-lanceur"};
  // Built from `racine_`, which must therefore stay declared before it.
  fs::path bundle_ = racine_ / "long-sillage-launcher";
  std::unique_ptr<test::Serveur> serveur_;
  // Atomic because the server's handlers increment them while the test reads them.
  std::atomic<int> requetes_flux_{0}, requetes_archive_{0};
  FausseCoquille coquille_;
  // What the feed serves as the new version. Its executable holds "nouveau" where `SetUp` installs
  // "ancien", which is how the tests tell whether the update took place. The marker file is in the
  // archive as well, since an installed launcher folder is recognised by it.
  const std::string archive_ = test::tar_gz({
      {"long-sillage-launcher/", Type::Dossier, "", "", 0755},
      {"long-sillage-launcher/long-sillage-launcher", Type::Fichier, "nouveau", "", 0755},
      {"long-sillage-launcher/.lanceur-long-sillage", Type::Fichier},
      {"long-sillage-launcher/donnees.bin", Type::Fichier,
       [] {
         // Bytes that gzip cannot shrink, so that the archive arrives in several pieces.
         std::mt19937 alea(7);
         std::string s;
         for (int i = 0; i < 200000; ++i) s.push_back(static_cast<char>(alea()));
         return s;
       }()},
  });

  void SetUp() override {
    // A value inherited from the environment of whoever runs the tests would turn the updates off.
    unsetenv("LS_SANS_MAJ_LANCEUR");
    fs::create_directories(bundle_);
    test::ecrire_fichier(bundle_ / "long-sillage-launcher", "ancien");
    test::ecrire_fichier(bundle_ / ".lanceur-long-sillage", "");
  }
  void TearDown() override {
    unsetenv("LS_SANS_MAJ_LANCEUR");
    arret_ = true;  // lets endless answers end, so that the server can stop
    // The handlers use members declared after `serveur_`, such as `archive_` and `arret_`, which
    // would be destroyed before it. Dropping the server here ends its use of them while they still
    // exist.
    serveur_.reset();
  }

  // Replaces the feed's or the archive's normal answer when set.
  using Special = std::function<void(httplib::Response&)>;
  Special flux_special_, archive_special_;
  std::atomic<bool> arret_{false};

  // `morceau` every `pas`, without Content-Length, `fois` times (0: until the test ends).
  Special au_compte_gouttes(std::string morceau, std::chrono::milliseconds pas, size_t fois = 0) {
    // Both lambdas capture by copy, because they run long after this function has returned and its
    // parameters are gone.
    return [=, this](httplib::Response& rep) {
      rep.set_chunked_content_provider("application/octet-stream", [=, this](size_t position, httplib::DataSink& sink) {
        // Returning false aborts the answer, while `done` below ends it properly.
        if (arret_) return false;
        // `position` is the number of bytes already sent: with a 1000-byte piece and `fois` at 3,
        // the answer ends once it reaches 3000.
        if (fois > 0 && position >= fois * morceau.size()) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(pas);
        // With an empty piece nothing is sent and the provider is simply called again, so the
        // client has its headers and then silence, with the connection still open.
        return morceau.empty() || sink.write(morceau.data(), morceau.size());
      });
    };
  }

  // A new feed that offers `version`; the archive is served in pieces
  // without Content-Length, or whole with it.
  enum class Longueur { Absente, Annoncee };
  // Each call replaces the server, so addresses taken from the previous one are stale and
  // `application` must be called again. Signature and version are passed through unchecked, which
  // lets a test publish a wrong one.
  void publier(std::string version, std::string signature, Longueur longueur = Longueur::Absente,
               int statut_flux = 200) {
    serveur_.reset();
    serveur_ = std::make_unique<test::Serveur>();
    // The archive's address is worked out inside the handler, when a request arrives, because the
    // server has not been started yet when the route is declared.
    serveur_->srv.Get("/latest.json", [=, this](const httplib::Request&, httplib::Response& rep) {
      ++requetes_flux_;
      rep.status = statut_flux;
      // Runs after the status has been set, so a special answer can still choose its own.
      if (flux_special_) return flux_special_(rep);
      rep.set_content(
          std::format(R"({{"version":"{}","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})", version,
                      serveur_->url("/lanceur.tar.gz"), signature),
          "application/json");
    });
    serveur_->srv.Get("/lanceur.tar.gz", [=, this](const httplib::Request&, httplib::Response& rep) {
      ++requetes_archive_;
      if (archive_special_) return archive_special_(rep);
      if (longueur == Longueur::Annoncee) {
        rep.set_content(archive_, "application/gzip");
        return;
      }
      rep.set_chunked_content_provider("application/gzip", [this](size_t position, httplib::DataSink& sink) {
        if (position >= archive_.size()) {
          sink.done();
          return true;
        }
        // Pieces of at most 16384 bytes, the last one shorter. The archive is over 200000 bytes,
        // so the client has several reads to report as progress.
        sink.write(archive_.data() + position, std::min<size_t>(16384, archive_.size() - position));
        return true;
      });
    });
    serveur_->demarrer();
  }

  // Needs a server, so `publier` has to come first. The result is a plain copy that a test may
  // change before the run.
  maj::ParametresMaj application() const {
    maj::ParametresMaj a;
    a.reglages.endpoints.push_back(*maj::lire_url(serveur_->url("/latest.json")));
    a.reglages.pubkey = cles_->base64();
    a.reglages.dangerousInsecureTransportProtocol = true;
    a.version = "0.1.0";
    // A function rather than a path, so tests can place the launcher elsewhere by swapping it.
    a.executable = [this] { return Resultat<fs::path>(bundle_ / "long-sillage-launcher"); };
    // Short limits: the real ones are 10 s, 30 s and 1 KiB/s over a minute.
    a.delais.connexion = 2s;
    // The expected failure text contains this value as "300 ms", so the two change together.
    a.delais.silence = 300ms;
    a.delais.fenetre_debit = 400ms;
    a.delais.debit_minimal = 1000;
    return a;
  }

  // A run that would never end without the limits under test fails the test
  // instead of hanging it: the endless answers are then cut.
  Resultat<IssueMajLanceur> lancer_borne(const maj::ParametresMaj& a) {
    // Capturing by reference is sound because `get` below waits for the thread before this
    // function returns.
    auto futur = std::async(std::launch::async, [&] { return maj_lanceur(coquille_, a); });
    if (futur.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "maj_lanceur ne finit pas";
      // Makes the endless providers return false, which breaks the transfer and lets `get` return.
      // The failure is already recorded by then, whatever result comes back.
      arret_ = true;
    }
    return futur.get();
  }

  // The run failed with `texte` (or a text beginning with it) and changed nothing.
  void verifier_echec_sans_effet(const Resultat<IssueMajLanceur>& r, std::string_view texte) {
    // A failed ASSERT leaves this helper only; the test that called it goes on.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(texte)) << r.error();
    EXPECT_EQ(coquille_.redemarrages, 0);
    EXPECT_EQ(test::lire_fichier(bundle_ / "long-sillage-launcher"), "ancien");
    EXPECT_EQ(fs::directory_iterator(racine_.chemin())->path(), bundle_);
  }

  // Copies the payloads under the lock and checks the event name on the way, so callers deal with
  // payloads alone.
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
    // At least two events are required, as a single one could not show any growth.
    ASSERT_GT(c.size(), 1u);
    uint64_t avant = 0;
    for (const auto& charge : c) {
      uint64_t octets = 0;
      // One value must be read, so a payload such as {"octets":16384,"total":null} gives 16384.
      ASSERT_EQ(std::sscanf(charge.c_str(), R"({"octets":%lu,)", &octets), 1) << charge;
      // The comparison is strict and starts from 0, so an empty first report or a repeated count
      // fails.
      EXPECT_GT(octets, avant) << charge;
      // `total` is compared as text: "null" when the server gave no length, the number of bytes
      // otherwise.
      EXPECT_TRUE(charge.ends_with(std::format(R"(,"total":{}}})", total))) << charge;
      avant = octets;
    }
    EXPECT_EQ(avant, archive_.size());
  }
};

TEST_F(MajLanceur, InstalleLaNouvelleVersionPuisRedemarre) {
  publier("0.2.0", cles_->signer_base64(archive_, "timestamp:1\tversion:0.2.0"));
  auto r = maj_lanceur(coquille_, application());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, IssueMajLanceur::Redemarrage);
  EXPECT_EQ(coquille_.redemarrages, 1);
  EXPECT_EQ(test::lire_fichier(bundle_ / "long-sillage-launcher"), "nouveau");
  // The archive was sent in pieces without a length, hence the "null" total.
  verifier_progression(charges(), "null");
}

TEST_F(MajLanceur, LeTotalAnnonceAccompagneChaqueEvenement) {
  // The feed says "v0.2.0" and the signed comment "0.2.0": the leading v must not prevent the
  // update.
  publier("v0.2.0", cles_->signer_base64(archive_, "version:0.2.0"), Longueur::Annoncee);
  auto r = maj_lanceur(coquille_, application());
  ASSERT_TRUE(r) << r.error();
  verifier_progression(charges(), std::to_string(archive_.size()));
}

// A player keeps the executable in ~/bin among other files: that folder is not
// the launcher's own installation, and nothing in it may be touched.
TEST_F(MajLanceur, UnExecutableParmiDAutresFichiersNeRemplaceRien) {
  const fs::path bin = racine_ / "bin";
  // The third content starts with a zero byte, so its length is given explicitly; without it the
  // string would be empty.
  const std::vector<std::pair<std::string, std::string>> fichiers = {
      {"long-sillage-launcher", "ancien"}, {"notes.txt", "à garder"}, {"outil", std::string("\0\x7f\xff", 3)}};
  fs::create_directories(bin / "projet");
  for (const auto& [nom, contenu] : fichiers) test::ecrire_fichier(bin / nom, contenu);
  test::ecrire_fichier(bin / "projet" / "source.c", "int main;");
  publier("0.2.0", cles_->signer_base64(archive_, "version:0.2.0"));
  auto a = application();
  // Captures the path by value and points the command at the shared folder instead of `bundle_`.
  a.executable = [bin] { return Resultat<fs::path>(bin / "long-sillage-launcher"); };

  auto r = maj_lanceur(coquille_, a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::format("Le launcher n'est pas dans son propre dossier d'installation (« {} » ne contient "
                                   "pas le fichier .lanceur-long-sillage) : mise à jour automatique impossible.",
                                   bin.string()));
  // Checked before anything is downloaded, the feed included.
  EXPECT_EQ(requetes_flux_, 0);
  EXPECT_EQ(requetes_archive_, 0);
  EXPECT_TRUE(charges().empty());
  EXPECT_EQ(coquille_.redemarrages, 0);
  for (const auto& [nom, contenu] : fichiers) EXPECT_EQ(test::lire_fichier(bin / nom), contenu) << nom;
  EXPECT_EQ(test::lire_fichier(bin / "projet" / "source.c"), "int main;");
  size_t entrees = 0;
  for (const auto& e : fs::recursive_directory_iterator(bin)) entrees += e.exists() ? 1 : 0;
  // The three files, plus the projet folder and the source.c inside it: five entries, so nothing
  // was added or removed.
  EXPECT_EQ(entrees, fichiers.size() + 2);
  std::vector<fs::path> racine;
  for (const auto& e : fs::directory_iterator(racine_.chemin())) racine.push_back(e.path());
  // Directory order is unspecified, so the paths are sorted before being compared. The exact list
  // also rules out a work folder left beside bin.
  std::ranges::sort(racine);
  EXPECT_EQ(racine, (std::vector<fs::path>{bin, bundle_}));
}

TEST_F(MajLanceur, LaVariableDEnvironnementCoupeToutMemeVide) {
  publier("0.2.0", cles_->signer_base64(archive_, "version:0.2.0"));
  // The feed offers a valid update throughout, so the variable is the only difference between the
  // two runs.
  setenv("LS_SANS_MAJ_LANCEUR", "", 1);
  auto r = maj_lanceur(coquille_, application());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, IssueMajLanceur::Rien);
  EXPECT_EQ(requetes_flux_, 0);
  // Read at every call: without it the next run updates.
  unsetenv("LS_SANS_MAJ_LANCEUR");
  r = maj_lanceur(coquille_, application());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, IssueMajLanceur::Redemarrage);
}

TEST_F(MajLanceur, RienDeNouveauNeTelechargeRien) {
  // An equal version, an older one, and a newer one sent with status 204: in the last case the
  // status alone must mean that there is no update, whatever the body offers.
  for (auto [version, statut] : {std::pair{"0.1.0", 200}, std::pair{"0.0.9", 200}, std::pair{"9.0.0", 204}}) {
    SCOPED_TRACE(version);
    requetes_archive_ = 0;
    // The signature is a filler here: with no archive fetched, there is nothing to verify.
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
  std::string autre = archive_;
  // One flipped bit in the signed copy is enough: the served archive is intact, but the signature
  // belongs to other bytes.
  autre[100] ^= 1;
  publier("0.2.0", cles_->signer_base64(autre, "version:0.2.0"));
  auto r = maj_lanceur(coquille_, application());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The signature verification failed");
  // The progress still reaches the full size, because the signature can only be checked once the
  // whole archive has arrived.
  verifier_progression(charges(), "null");
  EXPECT_EQ(coquille_.redemarrages, 0);
  EXPECT_EQ(test::lire_fichier(bundle_ / "long-sillage-launcher"), "ancien");
  EXPECT_EQ(fs::directory_iterator(racine_.chemin())->path(), bundle_);

  // The next run starts again from the feed, with its own counter.
  coquille_.evenements.clear();
  r = maj_lanceur(coquille_, application());
  ASSERT_FALSE(r);
  // Both runs used the same server, so the counter adds them up: one feed request each.
  EXPECT_EQ(requetes_flux_, 2);
  // Its last event counts this run's bytes only.
  verifier_progression(charges(), "null");
}

TEST_F(MajLanceur, LesEchecsDuFluxEtDeLInstallationSontRendusTels) {
  // The body is the usual release JSON, so the failure comes from status 500 and not from the
  // content.
  publier("0.2.0", "c2ln", Longueur::Absente, 500);
  auto r = maj_lanceur(coquille_, application());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not fetch a valid release JSON from the remote");

  auto sans_points = application();
  // Without an endpoint the run must stop with its own message, not the one for a failed fetch.
  sans_points.reglages.endpoints.clear();
  r = maj_lanceur(coquille_, sans_points);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Updater does not have any endpoints set.");

  auto sans_bundle = application();
  sans_bundle.executable = [this] { return Resultat<fs::path>(racine_ / "absent" / "long-sillage-launcher"); };
  publier("0.2.0", cles_->signer_base64(archive_, "version:0.2.0"));
  // `publier` has just replaced the server, so the address copied into `sans_bundle` earlier is
  // out of date and is taken again.
  sans_bundle.reglages.endpoints = application().reglages.endpoints;
  r = maj_lanceur(coquille_, sans_bundle);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::format("Le launcher n'est pas dans son propre dossier d'installation (« {} » ne contient "
                                   "pas le fichier .lanceur-long-sillage) : mise à jour automatique impossible.",
                                   (racine_ / "absent").string()));
  EXPECT_EQ(coquille_.redemarrages, 0);
}

// A feed that takes the connection and never answers: the kernel completes
// the handshake of a listening socket that nobody accepts.
class FluxMuet {
 public:
  // Binds to port 0 on the loopback address, which lets the kernel pick a free port, then reads
  // the chosen port back with `getsockname` to build the address. The queue made by `listen` is
  // what takes the client's connection.
  FluxMuet() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t longueur = sizeof adresse;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&adresse), &longueur), 0);
    url_ = std::format("http://127.0.0.1:{}/latest.json", ntohs(adresse.sin_port));
  }
  ~FluxMuet() { ::close(fd_); }
  const std::string& url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

TEST_F(MajLanceur, UnFluxQuiNeRepondJamaisFinitDansLeDelaiEtLaPageContinue) {
  FluxMuet muet;
  // The command never asks this server for anything, but `application` reads its address and would
  // dereference a null pointer without it.
  publier("0.2.0", cles_->signer_base64(archive_, "version:0.2.0"));
  auto a = application();
  // Replaces the whole list, so there is no working endpoint to fall back on.
  a.reglages.endpoints = {*maj::lire_url(muet.url())};
  auto r = maj_lanceur(coquille_, a);
  // The page takes any failure of the command as the cue to update the game.
  verifier_echec_sans_effet(r, "délai d'attente dépassé : aucune donnée reçue pendant 300 ms pour " + muet.url());
  EXPECT_TRUE(charges().empty());
}

TEST_F(MajLanceur, UnServeurQuiSeTaitOuDistilleFinitEnEchec) {
  struct Cas {
    const char* nom;
    Special flux, archive;
    std::string debut;  // of the failure text
  };
  // Both texts are only beginnings: the address that follows depends on the server started for
  // each case.
  const std::string silence = "délai d'attente dépassé : aucune donnée reçue pendant 300 ms pour ";
  const std::string lent = "transfert trop lent : ";
  // One byte every 100 ms: never silent for 300 ms, far below 1000 bytes per second.
  const Cas cas[] = {
      {"flux au compte-gouttes", au_compte_gouttes(" ", 100ms), nullptr, lent},
      {"archive qui se tait après sa tête", nullptr, au_compte_gouttes("", 50ms), silence},
      {"archive au compte-gouttes", nullptr, au_compte_gouttes("x", 100ms), lent},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // An empty function brings back the normal answer, so each case disturbs only the feed or only
    // the archive and clears what the previous one set.
    flux_special_ = c.flux;
    archive_special_ = c.archive;
    publier("0.2.0", cles_->signer_base64(archive_, "version:0.2.0"));
    auto r = lancer_borne(application());
    verifier_echec_sans_effet(r, c.debut);
    // The order matters: the endless answers must be told to stop before the server is dropped,
    // and the flag lowered again before the next case, whose answers would otherwise end at once.
    arret_ = true;
    serveur_.reset();
    arret_ = false;
  }
}

TEST_F(MajLanceur, UneArchiveLenteMaisQuiAvanceEstInstallee) {
  // About 130 KB/s for one and a half seconds: several times the silence
  // limit and the floor's window, four times the floor.
  archive_special_ = [this](httplib::Response& rep) {
    rep.set_chunked_content_provider("application/gzip", [this](size_t position, httplib::DataSink& sink) {
      if (position >= archive_.size()) {
        sink.done();
        return true;
      }
      // Each gap of 60 ms stays well under the 300 ms silence limit, and 8192 bytes per gap keep
      // the rate above the floor set below.
      std::this_thread::sleep_for(60ms);
      return sink.write(archive_.data() + position, std::min<size_t>(8192, archive_.size() - position));
    });
  };
  publier("0.2.0", cles_->signer_base64(archive_, "version:0.2.0"));
  auto a = application();
  // Raised from 1000 so that the floor is really put to the test: the transfer has to stay above
  // it for several windows in a row.
  a.delais.debit_minimal = 32 * 1024;
  auto r = maj_lanceur(coquille_, a);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, IssueMajLanceur::Redemarrage);
  EXPECT_EQ(test::lire_fichier(bundle_ / "long-sillage-launcher"), "nouveau");
  verifier_progression(charges(), "null");
}

TEST_F(MajLanceur, LeFluxEtLArchiveOntUneTailleMaximale) {
  struct Cas {
    const char* nom;
    // Each case moves one cap close to the size it serves, and the feed cases keep the archive's
    // cap at its exact size.
    uint64_t flux, archive;  // the two caps
    int statut_flux = 200;
    Special special_flux, special_archive;
    Longueur longueur = Longueur::Absente;
    std::string erreur;  // empty: the update is installed
  };
  const std::string url_flux = "/latest.json", url_archive = "/lanceur.tar.gz";
  const uint64_t taille = archive_.size();
  // An answer of `n` spaces sent with its length. It is no valid JSON, so a feed that got past the
  // cap would fail with another text.
  auto gros = [](size_t n, int statut = 200) -> Special {
    return [=](httplib::Response& rep) {
      rep.status = statut;
      rep.set_content(std::string(n, ' '), "application/json");
    };
  };
  // The caps are tested at their edges: 4097 bytes against 4096, and the archive against its size
  // minus one, then against its exact size, which must pass. The endless feed sends no length and
  // goes over with its fifth piece of 1000 bytes, so received bytes must be counted too. The
  // accepted case has to stay last: it replaces "ancien" on disk, which the failure checks of a
  // later case would still expect.
  const Cas cas[] = {
      {"flux annoncé trop grand", 4096, taille, 200, gros(4097), nullptr, Longueur::Absente,
       "flux de mise à jour trop grand : plus de 4096 octets ({flux})"},
      {"flux sans fin", 4096, taille, 200, au_compte_gouttes(std::string(1000, ' '), 1ms), nullptr, Longueur::Absente,
       "flux de mise à jour trop grand : plus de 4096 octets ({flux})"},
      {"page d'erreur trop grande : le statut compte, pas la taille", 4096, taille, 500, gros(100000, 500), nullptr,
       Longueur::Absente, "Could not fetch a valid release JSON from the remote"},
      {"archive annoncée trop grande", 4096, taille - 1, 200, nullptr, nullptr, Longueur::Annoncee,
       std::format("archive de mise à jour trop grande : plus de {} octets ({{archive}})", taille - 1)},
      {"archive sans fin", 4096, taille, 200, nullptr, au_compte_gouttes(std::string(16384, 'x'), 1ms),
       Longueur::Absente, std::format("archive de mise à jour trop grande : plus de {} octets ({{archive}})", taille)},
      {"archive de la taille maximale exactement", 4096, taille, 200, nullptr, nullptr, Longueur::Annoncee, ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Set before `publier` and read by the handlers at each request, so they apply to this case's
    // server.
    flux_special_ = c.special_flux;
    archive_special_ = c.special_archive;
    publier("0.2.0", cles_->signer_base64(archive_, "version:0.2.0"), c.longueur, c.statut_flux);
    auto a = application();
    a.tailles.flux = c.flux;
    a.tailles.archive = c.archive;
    // The bounded run is needed because an endless answer would keep a command without caps busy
    // for good.
    auto r = lancer_borne(a);
    if (c.erreur.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::lire_fichier(bundle_ / "long-sillage-launcher"), "nouveau");
    } else {
      std::string attendu = c.erreur;
      // The address is known only once the server runs, so the table holds placeholders, filled in
      // here. 6 and 9 are the lengths of "{flux}" and "{archive}"; the doubled braces in the table
      // are how `std::format` writes single ones.
      if (auto p = attendu.find("{flux}"); p != std::string::npos) attendu.replace(p, 6, serveur_->url(url_flux));
      if (auto p = attendu.find("{archive}"); p != std::string::npos) attendu.replace(p, 9, serveur_->url(url_archive));
      verifier_echec_sans_effet(r, attendu);
      // The helper compares only the beginning; here the whole text must match, address included.
      EXPECT_EQ(r.error(), attendu);
    }
    // Same order as in the slow-server test: stop the endless answers, drop the server, then lower
    // the flag for the next case.
    arret_ = true;
    serveur_.reset();
    arret_ = false;
  }
}

}  // namespace
}  // namespace ls
