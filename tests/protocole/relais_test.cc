/*
 * Checks the relay of /api and version.json requests to the game server, through the whole handler
 * except for a few direct calls. A local HTTP server records the request it saw and picks its
 * answer from the path; a test then compares that record with what the page asked, and the reply
 * with what the server sent. A raw socket server takes over where the exact request head matters,
 * and a closed port stands for an unreachable server. Journal lines are captured to check what is
 * written with and without diagnostics.
 */
#include "protocole/relais.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "commun/serveur.h"
#include "protocole/aides.h"
#include "commun/serveur_brut.h"

namespace ls::protocole {
namespace {

using test::Diag;
using namespace std::chrono_literals;

// What the game server saw of the last relayed request.
struct Vu {
  std::string methode, cible, corps;
  std::vector<std::pair<std::string, std::string>> entetes;  // grouped by name, values in order
  bool a(const std::string& nom) const {
    for (auto& [n, v] : entetes) {
      if (http::meme_nom(n, nom)) return true;
    }
    return false;
  }
  // Gives an empty list when the header is absent. Comparing with a one-element vector therefore
  // also proves that the header was sent just once.
  std::vector<std::string> valeurs(const std::string& nom) const {
    std::vector<std::string> r;
    for (auto& [n, v] : entetes) {
      if (http::meme_nom(n, nom)) r.push_back(v);
    }
    return r;
  }
};

class Relais : public ::testing::Test {
 protected:
  // A single handler catches all paths, so whatever target the relay builds is recorded, even a
  // wrong one. HEAD has no line of its own because httplib passes it to the Get handlers.
  void SetUp() override {
    auto tout = [this](const httplib::Request& req, httplib::Response& res) { repondre(req, res); };
    serveur_.srv.Get(".*", tout);
    serveur_.srv.Post(".*", tout);
    serveur_.srv.Put(".*", tout);
    serveur_.srv.Patch(".*", tout);
    serveur_.srv.Delete(".*", tout);
    serveur_.srv.Options(".*", tout);
    serveur_.demarrer();
    base_ = serveur_.url("/v2/");
  }

  void repondre(const httplib::Request& req, httplib::Response& res) {
    {
      // Handlers run on the server's threads while the test reads from its own, hence the lock.
      // The request is recorded before the answer is built, so once a test has the reply, vu()
      // shows that request or a later one.
      std::lock_guard g(m_);
      vu_ = Vu{req.method, req.target, req.body, {req.headers.begin(), req.headers.end()}};
    }
    // The answer is chosen by path, which leaves out the query, while the record keeps the raw
    // target with it.
    if (req.path == "/v2/api/absent") {
      res.status = 404;
      res.set_header("X-Raison", "test");
      res.set_content(R"({"erreur":"absent"})", "application/json");
    } else if (req.path == "/v2/api/redirige") {
      res.status = 302;
      res.set_header("Location", "/v2/ailleurs");
    } else if (req.path == "/v2/api/indisponible") {
      res.status = 503;
      res.set_header("Retry-After", "3");
      res.set_content("plus tard", "text/plain");
    } else if (req.path == "/v2/api/gzip") {
      static const unsigned char kBonjourGzip[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                   0x03, 0x4b, 0xca, 0xcf, 0xcb, 0xca, 0x2f, 0x2d, 0x02,
                                                   0x00, 0xc8, 0xf0, 0xb6, 0xa5, 0x07, 0x00, 0x00, 0x00};
      res.set_header("Content-Encoding", "gzip");
      // The length is given explicitly because the data contains zero bytes, at which a string
      // built from the pointer alone would stop.
      res.set_content(std::string(reinterpret_cast<const char*>(kBonjourGzip), sizeof kBonjourGzip), "text/plain");
    } else if (req.path == "/v2/api/tronque") {
      // Promises 100 bytes, sends 10, then drops the connection.
      res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;
      });
    } else if (req.path == "/v2/api/coupe") {
      // The head, then the connection dropped before any body byte.
      res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
    } else {
      // A mix to test the filter towards the page: X-Serveur and both X-Multi values must arrive,
      // Set-Cookie and Alt-Svc must not.
      res.set_header("X-Serveur", "a");
      res.set_header("X-Multi", "1");
      res.set_header("X-Multi", "2");
      res.set_header("Set-Cookie", "s=1");
      res.set_header("Alt-Svc", "h3=\":443\"");
      res.set_content(R"({"ok":true})", "application/json");
    }
  }

  // Returns a copy made under the lock, so a test can examine it while the server handles
  // something else.
  Vu vu() {
    std::lock_guard g(m_);
    return vu_;
  }

  // Relays through the whole handler, as the page would.
  ReponseJeu servir(const std::string& chemin, std::string methode = "GET", http::Entetes entetes = {},
                    std::string corps = {}, Diag diag = Diag::Non) {
    // A new state for each call lets a test switch diagnostics per request while the server and
    // its base address stay the same.
    auto etat = test::creer_etat(base_, racine_.chemin(), diag);
    return appel_.servir(
        test::requete("jeu://localhost" + chemin, std::move(methode), std::move(entetes), std::move(corps)),
        ContexteJeu{etat});
  }

  test::Serveur serveur_;
  test::Racine racine_;
  test::Appel appel_;
  std::string base_;
  std::mutex m_;
  Vu vu_;
};

TEST_F(Relais, CiblesConstruitesDepuisLeCheminBrut) {
  struct Cas {
    const char* chemin;
    const char* cible;
  };
  // The route is recognised on the decoded path, but the target keeps the raw one: "/%61pi/x" is
  // seen as api and sent as "%61pi/x". "%2F" stays escaped, or it would become a separator. A
  // doubled leading slash is reduced to one, an empty query keeps its "?", and the fragment is
  // dropped.
  const Cas cas[] = {
      {"/api/scores?limit=10", "/v2/api/scores?limit=10"},
      {"/api", "/v2/api"},
      {"/api/", "/v2/api/"},
      {"//api/x", "/v2/api/x"},
      {"/api/a%2Fb", "/v2/api/a%2Fb"},
      {"/%61pi/x", "/v2/%61pi/x"},
      {"/api/x?", "/v2/api/x?"},
      {"/api/x?q=%20a#frag", "/v2/api/x?q=%20a"},
      {"/version.json?x=1", "/v2/version.json?x=1"},
      {"/version.json", "/v2/version.json"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    ReponseJeu r = servir(c.chemin);
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps, R"({"ok":true})");
    EXPECT_EQ(vu().cible, c.cible);
  }
}

TEST_F(Relais, EntetesFiltresDansLesDeuxSens) {
  // The request has no body but claims a Content-Length of 99. Passed on, that would have the
  // server wait for bytes that never come. X-Essai appears twice, apart, to show that both values
  // and their order survive.
  ReponseJeu r = servir("/api/echo", "GET",
                        {{"X-Essai", "un"},
                         {"Cookie", "c=1"},
                         {"Origin", "jeu://localhost"},
                         {"Referer", "jeu://localhost/index.html"},
                         {"Host", "localhost"},
                         {"Accept-Encoding", "identity"},
                         {"Connection", "close"},
                         {"Content-Length", "99"},
                         {"X-Essai", "deux"},
                         {"Authorization", "Bearer secret"}});
  Vu v = vu();
  EXPECT_EQ(v.valeurs("X-Essai"), (std::vector<std::string>{"un", "deux"}));
  EXPECT_EQ(v.valeurs("Authorization"), std::vector<std::string>{"Bearer secret"});
  for (const char* absent : {"Cookie", "Origin", "Referer"}) EXPECT_FALSE(v.a(absent)) << absent;
  // For these headers the HTTP client may send values of its own, so the test only rules out the
  // page's.
  EXPECT_NE(v.valeurs("Host"), std::vector<std::string>{"localhost"});
  EXPECT_NE(v.valeurs("Accept-Encoding"), std::vector<std::string>{"identity"});
  EXPECT_NE(v.valeurs("Connection"), std::vector<std::string>{"close"});
  EXPECT_FALSE(v.a("Content-Length"));

  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(test::entete(r, "X-Serveur"), "a");
  EXPECT_EQ(test::entete(r, "Content-Type"), "application/json");
  // Collected by hand because test::entete gives a single value, while a repeated header must
  // reach the page as separate entries.
  http::Entetes multi;
  for (auto& e : r.entetes) {
    if (http::meme_nom(e.first, "X-Multi")) multi.push_back(e);
  }
  EXPECT_EQ(multi, (http::Entetes{{"X-Multi", "1"}, {"X-Multi", "2"}}));
  // Cache-Control is in this list because the server did not send one: a relayed answer gets none
  // added, unlike the answers the handler makes itself.
  for (const char* absent : {"Set-Cookie", "Alt-Svc", "Content-Length", "Connection", "Transfer-Encoding",
                             "Content-Encoding", "Cache-Control"}) {
    EXPECT_EQ(test::entete(r, absent), "<absent>") << absent;
  }
}

// One-element lists show that the page's agent replaces the default instead of being added beside
// it.
TEST_F(Relais, AgentDuLanceurSaufSiLaPageEnDonneUn) {
  servir("/api/echo");
  EXPECT_EQ(vu().valeurs("User-Agent"), std::vector<std::string>{"LongSillageLauncher"});
  servir("/api/echo", "GET", {{"User-Agent", "Page/1"}});
  EXPECT_EQ(vu().valeurs("User-Agent"), std::vector<std::string>{"Page/1"});
}

// The body reaches the page already decompressed. Had Content-Encoding been kept, the page would
// be told to decode plain text again.
TEST_F(Relais, CorpsDecodeSansContentEncoding) {
  ReponseJeu r = servir("/api/gzip");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "bonjour");
  EXPECT_EQ(test::entete(r, "Content-Encoding"), "<absent>");
}

TEST_F(Relais, MethodeEtCorpsTransmis) {
  struct Cas {
    const char* methode;
    std::string corps;
  };
  // (An empty POST is below: the test server would wait for a body that never comes.)
  const Cas cas[] = {{"POST", "abcde"}, {"PUT", "x"}, {"PATCH", "y"}, {"DELETE", ""}, {"OPTIONS", ""}, {"HEAD", ""}};
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.methode) + " corps=" + c.corps);
    ReponseJeu r = servir("/api/echo", c.methode, {}, c.corps);
    EXPECT_EQ(r.statut, 200);
    Vu v = vu();
    EXPECT_EQ(v.methode, c.methode);
    EXPECT_EQ(v.corps, c.corps);
    // An empty body is no body at all, not an empty one announced.
    EXPECT_EQ(v.a("Content-Length"), !c.corps.empty());
    // The answer to HEAD has the status and headers of the GET answer but no body, so an empty
    // body is right here.
    EXPECT_EQ(r.corps, std::string(c.methode) == "HEAD" ? "" : R"({"ok":true})");
  }
}

// Content-Length in a head, or nothing when absent.
std::optional<std::string> longueur_annoncee(const std::string& tete) {
  // Starting the search at the line break ties the name to the start of a line, so
  // X-Content-Length would not match. In "\r\nContent-Length: 5\r\n" the blank after the colon is
  // skipped and "5" is returned.
  for (const char* nom : {"\r\ncontent-length:", "\r\nContent-Length:"}) {
    size_t i = tete.find(nom);
    if (i == std::string::npos) continue;
    size_t debut = tete.find_first_not_of(' ', i + std::string_view(nom).size());
    return tete.substr(debut, tete.find("\r\n", debut) - debut);
  }
  return std::nullopt;
}

// The raw server answers without waiting for a request body, so an empty POST can be tested here,
// and it keeps the head as received. A new one is started for each body, which is why one recorded
// head is expected. Diagnostics are on so that the size in the journal line can be checked as
// well.
TEST_F(Relais, CorpsVideSansCorpsCinqOctetsAvecCorps) {
  for (std::string corps : {"", "abcde"}) {
    SCOPED_TRACE("corps=" + corps);
    test::ServeurBrut brut(
        test::repondre_une_fois("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"));
    auto etat = test::creer_etat("http://127.0.0.1:" + std::to_string(brut.port()) + "/", racine_.chemin(), Diag::Oui);
    test::CaptureJournal capture;
    ReponseJeu r = appel_.servir(test::requete("jeu://localhost/api/x", "POST", {}, corps), ContexteJeu{etat});
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps, "ok");
    ASSERT_EQ(brut.tetes().size(), 1u);
    std::string tete = brut.tetes()[0];
    EXPECT_TRUE(tete.starts_with("POST /api/x HTTP/1.1\r\n")) << tete;
    EXPECT_EQ(tete.find("Transfer-Encoding"), std::string::npos) << tete;
    auto longueur = longueur_annoncee(tete);
    if (corps.empty()) {
      // No body: either no length at all or a length of zero frames it.
      EXPECT_TRUE(!longueur || *longueur == "0") << tete;
    } else {
      EXPECT_EQ(longueur, "5") << tete;
    }
    // Fatal, because the next line reads the first record.
    ASSERT_FALSE(capture.ecritures().empty());
    EXPECT_NE(capture.ecritures()[0].find(" corps=" + std::to_string(corps.size()) + " "), std::string::npos);
  }
}

// Error statuses from the server are passed on with their own body and headers; the relay's own
// 503 with a "reseau" error is for failed exchanges. The two 503 answers differ by their body.
TEST_F(Relais, ReponsesDuServeurRelayeesTellesQuelles) {
  ReponseJeu r = servir("/api/absent");
  EXPECT_EQ(r.statut, 404);
  EXPECT_EQ(r.corps, R"({"erreur":"absent"})");
  EXPECT_EQ(test::entete(r, "X-Raison"), "test");
  EXPECT_EQ(test::entete(r, "Content-Type"), "application/json");

  r = servir("/api/redirige");
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(test::entete(r, "Location"), "/v2/ailleurs");
  // Had the relay followed the redirect, the last recorded target would be /v2/ailleurs.
  EXPECT_EQ(vu().cible, "/v2/api/redirige");  // not followed

  r = servir("/api/indisponible");
  EXPECT_EQ(r.statut, 503);
  EXPECT_EQ(r.corps, "plus tard");
  EXPECT_EQ(test::entete(r, "Retry-After"), "3");
}

TEST_F(Relais, MethodeImpossibleA405SansEnvoi) {
  // None of these is a valid HTTP method name: empty, with a blank, a non-ASCII letter, a slash or
  // a line break. The last one would also break the request line if it were sent.
  for (const char* methode : {"", "GE T", "G\xC3\x89T", "a/b", "GET\r\n"}) {
    SCOPED_TRACE(methode);
    test::CaptureJournal capture;
    vu_ = {};
    ReponseJeu r = servir("/api/echo", methode, {}, {}, Diag::Oui);
    EXPECT_EQ(r.statut, 405);
    EXPECT_EQ(r.entetes, (http::Entetes{{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}}));
    EXPECT_EQ(r.corps, "");
    // Empty although diagnostics are on: the method is refused before the line announcing the
    // request is written.
    EXPECT_TRUE(capture.ecritures().empty());
    EXPECT_EQ(vu().methode, "");
  }
}

// A port on which nothing listens: bound, then closed again.
int port_ferme() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets bind choose a free one; getsockname then reads back the number
  // chosen, in network byte order.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// The failure line is written in both modes, while the line announcing the request needs
// diagnostics. That makes one record without them and two with them.
TEST_F(Relais, ServeurInjoignable503EtLigneEchecMemeSansDiag) {
  for (Diag diag : {Diag::Non, Diag::Oui}) {
    SCOPED_TRACE(diag == Diag::Oui ? "diag" : "sans diag");
    std::string base = "http://127.0.0.1:" + std::to_string(port_ferme()) + "/v2/";
    auto etat = test::creer_etat(base, racine_.chemin(), diag);
    test::CaptureJournal capture;
    ReponseJeu r = appel_.servir(test::requete("jeu://localhost/api/x?y=1"), ContexteJeu{etat});
    EXPECT_EQ(r.statut, 503);
    EXPECT_EQ(r.entetes, (http::Entetes{{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}));
    EXPECT_EQ(r.corps, R"({"error":"reseau"})");
    auto lignes = capture.ecritures();
    std::vector<std::string> echecs;
    for (auto& l : lignes) {
      if (l.starts_with("[relais] échec ")) echecs.push_back(l);
    }
    ASSERT_EQ(echecs.size(), 1u);
    EXPECT_TRUE(echecs[0].starts_with("[relais] échec " + base + "api/x?y=1 : ")) << echecs[0];
    EXPECT_TRUE(echecs[0].ends_with("\n"));
    // Compares with the length of the same line without a reason, so it holds whatever wording the
    // client uses, as long as there is one.
    EXPECT_GT(echecs[0].size(), ("[relais] échec " + base + "api/x?y=1 : \n").size());  // the client's reason
    EXPECT_EQ(lignes.size(), diag == Diag::Oui ? 2u : 1u);
  }
}

// The target is the base followed by the path, here "pas une url/api/x", which the client cannot
// use. This ends like a network failure, with the same body and a failure line, even without
// diagnostics.
TEST_F(Relais, CibleInvalide503) {
  auto etat = test::creer_etat("pas une url/", racine_.chemin(), Diag::Non);
  test::CaptureJournal capture;
  ReponseJeu r = appel_.servir(test::requete("jeu://localhost/api/x"), ContexteJeu{etat});
  EXPECT_EQ(r.statut, 503);
  EXPECT_EQ(r.corps, R"({"error":"reseau"})");
  ASSERT_EQ(capture.ecritures().size(), 1u);
  EXPECT_TRUE(capture.ecritures()[0].starts_with("[relais] échec pas une url/api/x : "));
}

TEST_F(Relais, CorpsInterrompu503SansLigneEchec) {
  // Cut after ten body bytes, and right after the head: either way the head
  // was received, so the arrow line is written and no failure line.
  for (const char* chemin : {"/api/tronque", "/api/coupe"}) {
    SCOPED_TRACE(chemin);
    // The status in the journal and the one given to the page differ: the server's 200 had arrived
    // before the body broke off, but an incomplete body is not passed on as a success.
    for (Diag diag : {Diag::Non, Diag::Oui}) {
      test::CaptureJournal capture;
      ReponseJeu r = servir(chemin, "GET", {}, {}, diag);
      EXPECT_EQ(r.statut, 503);
      EXPECT_EQ(r.corps, R"({"error":"reseau"})");
      auto lignes = capture.ecritures();
      if (diag == Diag::Non) {
        // lignes[0] is evaluated only if the expectation fails, and then the vector has at least
        // one element.
        EXPECT_TRUE(lignes.empty()) << lignes[0];
      } else {
        ASSERT_EQ(lignes.size(), 2u);
        EXPECT_TRUE(lignes[0].starts_with("[relais] GET "));
        EXPECT_EQ(lignes[1], "[relais] → 200 OK\n");
      }
    }
  }
}

TEST_F(Relais, SegmentsPointRefusesSansEnvoi) {
  // Both letter cases of the escape and half-escaped forms such as ".%2e" are refused, as is a dot
  // segment at the very end or just before the query.
  const char* refuses[] = {"/api/../../x",  "/api/..",   "/api/./x", "/api/a/../b", "/api/%2e%2e/x",
                           "/api/a/%2E./b", "/api/.%2e", "/api/%2e", "/api/x/.?q=1"};
  for (const char* chemin : refuses) {
    SCOPED_TRACE(chemin);
    {
      // Cleared before each request; otherwise the target of an earlier one would hide the fact
      // that nothing was sent.
      std::lock_guard g(m_);
      vu_ = {};
    }
    ReponseJeu r = servir(chemin);
    EXPECT_EQ(r.statut, 400);
    EXPECT_EQ(r.corps, "chemin refuse");
    EXPECT_EQ(vu().cible, "");  // the server saw nothing
  }
  // Names made of dots and other characters are ordinary names.
  const std::pair<const char*, const char*> acceptes[] = {{"/api/.../x", "/v2/api/.../x"},
                                                          {"/api/.cache/x", "/v2/api/.cache/x"},
                                                          {"/api/a..b/%2e%2e%2e", "/v2/api/a..b/%2e%2e%2e"},
                                                          {"/api/x?chemin=../..", "/v2/api/x?chemin=../.."}};
  for (auto [chemin, cible] : acceptes) {
    SCOPED_TRACE(chemin);
    ReponseJeu r = servir(chemin);
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(vu().cible, cible);
  }
}

// Calls relayer directly, since the cap is an argument the handler's entry point does not take in
// these tests. The same cap limits both the page's body and the server's answer.
TEST_F(Relais, CorpsPlafonnesDansLesDeuxSens) {
  auto etat = test::creer_etat(base_, racine_.chemin(), Diag::Non);
  auto relayer_avec = [&](std::string corps, size_t plafond) {
    // The reply comes through a callback, so a promise carries it back to the test. The callback
    // holds p by reference; f.get() waits for the reply before p goes out of scope.
    std::promise<ReponseJeu> p;
    relayer(
        test::requete("jeu://localhost/api/x", "POST", {}, std::move(corps)), base_ + "api/x", etat,
        [&p](ReponseJeu r) { p.set_value(std::move(r)); }, plafond);
    auto f = p.get_future();
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  };
  // Eleven bytes: a cap of 11 lets it through and a cap of 10 does not. The three bytes of "abc"
  // are under both caps, so only the answer can be what exceeds them.
  const std::string reponse = R"({"ok":true})";  // what the server answers
  // The answer exactly at the cap passes; one byte over is cut and answered 503.
  EXPECT_EQ(relayer_avec("abc", reponse.size()).corps, reponse);
  ReponseJeu trop = relayer_avec("abc", reponse.size() - 1);
  EXPECT_EQ(trop.statut, 503);
  EXPECT_EQ(trop.corps, R"({"error":"reseau"})");
  // A page body over the cap is not sent.
  {
    std::lock_guard g(m_);
    vu_ = {};
  }
  // One byte over: 100 against a cap of 99. The status is 413 and not 503, since the fault lies
  // with the page's request and no exchange took place.
  ReponseJeu grand = relayer_avec(std::string(100, 'x'), 99);
  EXPECT_EQ(grand.statut, 413);
  EXPECT_EQ(vu().cible, "");
}

TEST_F(Relais, LignesDiagnostic) {
  test::CaptureJournal capture;
  ReponseJeu r = servir("/api/echo?a=1", "POST",
                        {{"Authorization", "Bearer secret"},
                         {"Cookie", "session=abc"},
                         {"Proxy-Authorization", "Basic xyz"},
                         {"X-Tab", "a\tb"},
                         {"X-Accent", "\xC3\xA9t\xC3\xA9"},
                         {"X-Ctrl", "a\x01"},
                         {"Origin", "jeu://localhost"}},
                        "abcde", Diag::Oui);
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(vu().valeurs("Authorization"), std::vector<std::string>{"Bearer secret"});
  // The line lists the page's headers before filtering, so cookie and origin appear though they
  // are not sent on. Names are put in lower case. Credentials are masked by name, and other values
  // are replaced by "?" when they hold control or non-ASCII bytes; a tab is allowed. Masking
  // touches the journal alone: the server received the full Authorization value.
  EXPECT_EQ(capture.ecritures(),
            (std::vector<std::string>{"[relais] POST " + base_ +
                                          "api/echo?a=1 corps=5 authorization=? cookie=? proxy-authorization=? "
                                          "x-tab=a\tb x-accent=? x-ctrl=? origin=jeu://localhost\n",
                                      "[relais] → 200 OK\n"}));
}

TEST_F(Relais, LignesDiagnosticSansEnteteEtStatutDErreur) {
  test::CaptureJournal capture;
  servir("/api/absent", "GET", {}, {}, Diag::Oui);
  // Without headers the blank after the size remains, so the line ends with a blank and a line
  // feed.
  EXPECT_EQ(capture.ecritures(), (std::vector<std::string>{"[relais] GET " + base_ + "api/absent corps=0 \n",
                                                           "[relais] → 404 Not Found\n"}));
}

// An error status from the server is still a completed exchange, so it leaves no trace without
// diagnostics.
TEST_F(Relais, SansDiagAucuneLigne) {
  test::CaptureJournal capture;
  servir("/api/echo", "GET", {{"Authorization", "x"}});
  servir("/api/absent");
  EXPECT_TRUE(capture.ecritures().empty());
}

TEST(LigneEnvoi, MasquesEtValeurs) {
  EXPECT_EQ(ligne_envoi("GET", "http://h/x", 0, {}), "[relais] GET http://h/x corps=0 \n");
  // An empty value stays visible as "x-vide=", distinct from a masked one. The byte 7F counts as a
  // control character and is masked.
  EXPECT_EQ(ligne_envoi("PROPFIND", "u", 12, {{"AUTHORIZATION", "a"}, {"X-Vide", ""}, {"X-Del", "a\x7f"}}),
            "[relais] PROPFIND u corps=12 authorization=? x-vide= x-del=?\n");
}

// Codes from 100 to 999 pass unchanged, so 99 and 1000 are the nearest ones turned into 502. The
// input is a long, and values far outside the range of an int are covered too.
TEST(StatutRelaye, HorsDeCentANeufCentQuatreVingtDixNeuf502) {
  // The HTTP client itself refuses such codes; the rule stands whatever client is used.
  const std::pair<long, int> cas[] = {{0, 502},   {99, 502},   {100, 100},  {200, 200},     {599, 599},
                                      {999, 999}, {1000, 502}, {-200, 502}, {1L << 40, 502}};
  for (auto [recu, relaye] : cas) EXPECT_EQ(statut_relaye(recu), relaye) << recu;
}

// Each direction has its own list: Cookie is held back towards the server but not towards the
// page, and Set-Cookie the other way round. Names are compared whole, so X-Host and Cookie2 pass.
TEST(FiltresEntetes, SansEgardALaCasse) {
  for (const char* nom : {"host", "ORIGIN", "Cookie", "referer", "Connection", "content-length", "Accept-Encoding"}) {
    EXPECT_TRUE(filtre_vers_serveur(nom)) << nom;
  }
  for (const char* nom : {"Authorization", "X-Host", "Set-Cookie", "Cookie2"})
    EXPECT_FALSE(filtre_vers_serveur(nom)) << nom;
  for (const char* nom :
       {"alt-svc", "Connection", "SET-COOKIE", "content-length", "Content-Encoding", "transfer-encoding"}) {
    EXPECT_TRUE(filtre_vers_page(nom)) << nom;
  }
  for (const char* nom : {"Cookie", "Location", "Content-Type", "Cache-Control"})
    EXPECT_FALSE(filtre_vers_page(nom)) << nom;
}

}  // namespace
}  // namespace ls::protocole
