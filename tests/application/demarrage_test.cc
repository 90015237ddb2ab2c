/*
 * Tests what happens at start-up: choosing the server's base URL, choosing and creating the
 * installation folder, and building the HTTP clients. The folder tests share a fixture that makes
 * a fresh directory under /tmp and deletes it afterwards. The client tests register their routes
 * on a local server, start it, then send real requests through each client and look at the outcome
 * or at what the server received.
 */
#include "application/demarrage.h"

#include "application/configuration.h"

#include <gtest/gtest.h>

#include "commun/serveur.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace ls {
namespace {

// The value is not checked as a URL: a slash is added when the last character is not one, so
// "…/v2" gains one and "…/v2/" stays as it is. An absent value gives the default.
TEST(UrlDeBase, Table) {
  struct Cas {
    const char* valeur;
    const char* attendu;
  } cas[] = {
      {nullptr, "https://jeu.exemple/v2/"},
      {"http://127.0.0.1:8080/v2", "http://127.0.0.1:8080/v2/"},
      {"http://127.0.0.1:8080/v2/", "http://127.0.0.1:8080/v2/"},
      {"", "/"},
      {"pas une url", "pas une url/"},
      {" http://x/ ", " http://x/ /"},               // no trimming
      {"http://x/\xff", "https://jeu.exemple/v2/"},  // not UTF-8: the default
  };
  for (const auto& c : cas) {
    // A null pointer cannot be traced as text, so the absent case gets a label.
    SCOPED_TRACE(c.valeur ? c.valeur : "(absent)");
    EXPECT_EQ(url_de_base(c.valeur, "https://jeu.exemple/v2/"), c.attendu);
  }
}

TEST(UrlDeBase, DefautIntegreFiniParV2) {
  // Only the scheme and the ending are fixed, which leaves the host free to change.
  EXPECT_TRUE(url_de_base(nullptr, url_serveur_defaut()).ends_with("/v2/"));
  EXPECT_TRUE(url_de_base(nullptr, url_serveur_defaut()).starts_with("https://"));
}

class Racine : public ::testing::Test {
 protected:
  std::filesystem::path dossier;
  void SetUp() override {
    char modele[] = "/tmp/ls-demarrage-XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    dossier = mkdtemp(modele);
  }
  void TearDown() override { std::filesystem::remove_all(dossier); }
  Clients clients() {
    auto c = construire_clients({}, "0.1.0");
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns one.
    EXPECT_TRUE(c.has_value());
    return *c;
  }
};

TEST_F(Racine, LsDossierExistantRecoitFichiers) {
  std::ofstream(dossier / "autre.txt") << "garde";
  auto etat = crochet_demarrage("http://s/", clients(), false, dossier.c_str(), "fr.test");
  ASSERT_TRUE(etat.has_value()) << etat.error();
  EXPECT_TRUE(std::filesystem::is_directory(dossier / "fichiers"));
  EXPECT_TRUE(std::filesystem::exists(dossier / "autre.txt"));
  EXPECT_EQ((*etat)->dossier, dossier);
  EXPECT_EQ((*etat)->serveur, "http://s/");
  // Creating the folders does not make a build ready to play.
  EXPECT_FALSE((*etat)->build_pret().has_value());
  // A second start finds "fichiers" there and goes on.
  EXPECT_TRUE(crochet_demarrage("http://s/", clients(), false, dossier.c_str(), "fr.test").has_value());
}

TEST_F(Racine, ParentsManquantsCrees) {
  // Neither "a" nor "b" exists yet, so both must be created on the way to "fichiers".
  auto racine = dossier / "a" / "b";
  ASSERT_TRUE(crochet_demarrage("/", clients(), true, racine.c_str(), "fr.test").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(racine / "fichiers"));
}

TEST_F(Racine, SousUnFichierOrdinaireEchoue) {
  std::ofstream(dossier / "fichier") << "x";
  auto racine = dossier / "fichier" / "jeu";
  auto etat = crochet_demarrage("/", clients(), false, racine.c_str(), "fr.test");
  ASSERT_FALSE(etat.has_value());
  // The system's text for ENOTDIR: a regular file stands where the path needs a directory.
  EXPECT_NE(etat.error().find("Not a directory"), std::string::npos) << etat.error();
}

TEST_F(Racine, FichiersOccupeParUnFichierEchoue) {
  // Here the root itself is fine, but the name needed inside it is taken by a regular file. The
  // error must name that path.
  std::ofstream(dossier / "fichiers") << "x";
  auto etat = crochet_demarrage("/", clients(), false, dossier.c_str(), "fr.test");
  ASSERT_FALSE(etat.has_value());
  EXPECT_NE(etat.error().find("fichiers"), std::string::npos) << etat.error();
}

TEST_F(Racine, SansLsDossierDossierDeDonneesXdg) {
  setenv("XDG_DATA_HOME", dossier.c_str(), 1);
  auto r = racine_installation(nullptr, "fr.longsillage.lanceur");
  // Must be cleared before the second half: while it is set it decides the folder, and the
  // fallback under HOME would not be reached.
  unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, dossier / "fr.longsillage.lanceur" / "jeu");

  const char* ancien = std::getenv("HOME");
  // Copied because the pointer from getenv may no longer be valid once setenv has replaced the
  // variable.
  std::string sauve = ancien ? ancien : "";
  setenv("HOME", dossier.c_str(), 1);
  r = racine_installation(nullptr, "fr.longsillage.lanceur");
  // Put back before the assertions, since a failed ASSERT leaves the test at once and later tests
  // share this environment.
  setenv("HOME", sauve.c_str(), 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, dossier / ".local/share/fr.longsillage.lanceur/jeu");
}

TEST_F(Racine, LsDossierVideGardeTelQuel) {
  auto r = racine_installation("", "fr.test");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::filesystem::path(""));
}

// Every client that downloads (documents and game files, compressed or not)
// ends a transfer that trickles; the relay has no floor, only its limit on
// the whole exchange.
TEST(Clients, UnFichierDistilleFinitEnEchec) {
  using namespace std::chrono_literals;
  // Declared first so that it outlives the server's threads, which read it.
  std::atomic<bool> arret{false};
  test::Serveur serveur;
  serveur.srv.Get("/fichiers/jeu.pak", [&](const httplib::Request&, httplib::Response& rep) {
    rep.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(100ms);  // one byte every 100 ms, without end
      // Returning false ends the response, so setting `arret` releases a server thread that would
      // otherwise send bytes forever.
      return !arret && sink.write("x", 1);
    });
  });
  serveur.demarrer();
  Delais delais;
  // With a byte every 100 ms the one-second silence limit is never reached. About four bytes
  // arrive per 400 ms window, far under the floor of 1000, so it is the floor that must end the
  // transfer.
  delais.silence = 1s;
  delais.fenetre_debit = 400ms;
  delais.debit_minimal = 1000;
  auto clients = construire_clients(delais, "0.1.0");
  ASSERT_TRUE(clients) << clients.error();
  for (auto* client : {clients->client.get(), clients->client_brut.get()}) {
    SCOPED_TRACE(client->reglages().nom);
    http::Requete requete;
    requete.url = serveur.url("/fichiers/jeu.pak");
    // Runs on its own thread so that the wait can be bounded: without a working floor, recevoir
    // would not return.
    auto futur = std::async(std::launch::async, [&] { return client->recevoir(requete); });
    if (futur.wait_for(20s) != std::future_status::ready) {
      // Must come before FAIL leaves the function: the destructor of a future from std::async
      // blocks until the task ends, which here needs the server to stop sending.
      arret = true;
      FAIL() << "le téléchargement distillé ne finit pas";
    }
    auto r = futur.get();
    ASSERT_FALSE(r);
    // The prefix tells this failure from a silence timeout or a broken connection.
    EXPECT_TRUE(r.error().starts_with("transfert trop lent : ")) << r.error();
  }
  EXPECT_FALSE(clients->client_relais->reglages().plancher);
  EXPECT_EQ(clients->client_relais->reglages().total, delais.relais_total);
  arret = true;
}

// The User-Agent names the launcher's version as the build configured it
// (LS_VERSION, through the built-in configuration), on all three clients.
TEST(Clients, LAgentPorteLaVersionDuLanceur) {
  test::Serveur serveur;
  // The handler runs on the server's threads, so the list is locked on both sides.
  std::mutex verrou;
  std::vector<std::string> agents;
  serveur.srv.Get("/version.json", [&](const httplib::Request& req, httplib::Response& rep) {
    std::lock_guard g(verrou);
    agents.push_back(req.get_header_value("User-Agent"));
    rep.set_content("{}", "application/json");
  });
  serveur.demarrer();
  auto configuration = lire_configuration(configuration_integree());
  ASSERT_TRUE(configuration) << configuration.error();
  EXPECT_EQ(configuration->version, LS_VERSION_CONSTRUITE);
  // The second version carries a pre-release and a build suffix, which must reach the header
  // unchanged.
  for (const std::string& version : {configuration->version, std::string("7.8.9-rc.1+b5")}) {
    SCOPED_TRACE(version);
    auto clients = construire_clients({}, version);
    ASSERT_TRUE(clients) << clients.error();
    {
      // Held only for the clearing: the handler takes the same mutex, so keeping it during the
      // requests below would block them.
      std::lock_guard g(verrou);
      agents.clear();
    }
    for (auto* client : {clients->client.get(), clients->client_brut.get(), clients->client_relais.get()}) {
      http::Requete requete;
      requete.url = serveur.url("/version.json");
      auto r = client->recevoir(requete);
      ASSERT_TRUE(r) << r.error();
    }
    std::lock_guard g(verrou);
    // One request per client, hence three identical entries; a client with another agent, or a
    // repeated request, breaks the equality.
    EXPECT_EQ(agents, std::vector<std::string>(3, "LongSillageLauncher/" + version));
  }
}

}  // namespace
}  // namespace ls
