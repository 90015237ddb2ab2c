// What a request carries to the server and what the response gives back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "outils_http.h"
#include "commun/serveur_brut.h"
#include "socle/encodage.h"

namespace ls::test {
namespace {

// Reads each request with its body (Content-Length only) and answers "ok",
// without a body for HEAD.
struct Ecouteur {
  // Guards corps, which the server's handler fills while the test may read it. Both are declared
  // before serveur so that they exist before the handler can run and are destroyed after the
  // server.
  std::mutex m;
  std::vector<std::string> corps;
  // The handler captures this, so an Ecouteur has to stay where it was built; its mutex already
  // prevents copies and moves.
  ServeurBrut serveur{[this](Connexion& c) {
    // Loops so that one connection can carry several requests; an empty head means there is
    // nothing more to read.
    for (std::string tete; !(tete = c.lire_tete()).empty();) {
      auto longueur = valeurs(tete, "content-length");
      // Without a Content-Length the body counts as empty, so corps receives one entry per
      // request, even for a plain GET.
      std::string lu = longueur.empty() ? "" : c.lire(*encodage::decimal_u64(longueur[0]));
      {
        // Recorded before the answer is sent: once the client has its response, the body is
        // already in corps and the test needs no waiting. The inner block releases the lock before
        // the network write.
        std::lock_guard g(m);
        corps.push_back(lu);
      }
      bool head = tete.starts_with("HEAD ");
      // HEAD gets the same Content-Length of 2 but no body bytes, as HTTP allows, so the client
      // must not wait for them.
      std::string r = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
      if (!head) r += "ok";
      if (!c.envoyer(r)) return;
    }
  }};
};

TEST(HttpRequetes, AgentParDefautEtReglable) {
  // The bare default carries no version; agent_lanceur is what appends a slash and the version.
  EXPECT_EQ(http::ReglagesClient{}.agent, "LongSillageLauncher");
  EXPECT_EQ(http::agent_lanceur("1.2.3-rc.1"), "LongSillageLauncher/1.2.3-rc.1");
  for (const char* agent : {"LongSillageLauncher/0.1.0", "AutreAgent/2"}) {
    SCOPED_TRACE(agent);
    Ecouteur e;
    http::ReglagesClient reglages;
    reglages.agent = agent;
    ASSERT_TRUE(recevoir(*creer_client(reglages), e.serveur.url("/ua")));
    auto tetes = e.serveur.tetes();
    ASSERT_EQ(tetes.size(), 1u);
    EXPECT_EQ(valeurs(tetes[0], "user-agent"), std::vector<std::string>{agent});
  }
}

TEST(HttpRequetes, MethodesEtCorpsPassentTelsQuels) {
  struct Cas {
    std::string methode;
    std::string corps;
    // An empty list means that no such line may be sent at all, which differs from a single line
    // saying 0.
    std::vector<std::string> longueur;  // Content-Length lines the server sees
    std::string reponse;                // body given back
  };
  // POST, PUT and PATCH without a body still declare an empty one, as
  // browsers do: some servers otherwise wait for a body that never comes.
  const Cas cas[] = {
      {"GET", "", {}, "ok"},          {"PUT", "", {"0"}, "ok"},      {"PATCH", "", {"0"}, "ok"},
      {"DELETE", "", {}, "ok"},       {"PURGE", "", {}, "ok"},       {"POST", "", {"0"}, "ok"},
      {"POST", "abcde", {"5"}, "ok"}, {"PUT", "abcde", {"5"}, "ok"}, {"PURGE", "abcde", {"5"}, "ok"},
      {"HEAD", "", {}, ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.methode + " avec " + std::to_string(c.corps.size()) + " octets");
    // A new server for each case, so the head and the body found below can only belong to this
    // request.
    Ecouteur e;
    http::Requete requete;
    requete.methode = c.methode;
    requete.url = e.serveur.url("/m?x=1");
    requete.corps = c.corps;
    auto r = recevoir(*creer_client(), requete);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->statut, 200);
    EXPECT_EQ(r->corps, c.reponse);

    auto tetes = e.serveur.tetes();
    ASSERT_EQ(tetes.size(), 1u);
    EXPECT_EQ(ligne_de_requete(tetes[0]), c.methode + " /m?x=1 HTTP/1.1");
    // Comparing the full list also catches a header sent twice, for example once by libcurl and
    // once by the client.
    EXPECT_EQ(valeurs(tetes[0], "content-length"), c.longueur) << tetes[0];
    // A body must go out with its length rather than in chunks, and without the Expect:
    // 100-continue that libcurl can add on its own and that would make it wait for an interim
    // answer.
    EXPECT_TRUE(valeurs(tetes[0], "transfer-encoding").empty()) << tetes[0];
    EXPECT_TRUE(valeurs(tetes[0], "expect").empty()) << tetes[0];
    // A body goes out as the caller's bytes: no type is made up for it.
    EXPECT_TRUE(valeurs(tetes[0], "content-type").empty()) << tetes[0];
    std::lock_guard g(e.m);
    // For an empty body this is a list holding one empty string, not an empty list: the request
    // was still seen once.
    EXPECT_EQ(e.corps, std::vector<std::string>{c.corps});
  }
}

TEST(HttpRequetes, EnTetesDeRequeteDansLOrdreEtRepetes) {
  Ecouteur e;
  http::Requete requete;
  requete.url = e.serveur.url("/h");
  requete.methode = "POST";
  requete.corps = "{}";
  // Three traps of libcurl are covered: a header with an empty value, which its own header list
  // reads as a removal when written as a name and a colon; and Accept and Content-Type, where the
  // caller's line must replace the default instead of joining it.
  requete.entetes = {{"X-Essai", "un"}, {"Content-Type", "application/json"},
                     {"X-Autre", "a"},  {"x-essai", "deux"},
                     {"X-Vide", ""},    {"Accept", "text/plain"}};
  ASSERT_TRUE(recevoir(*creer_client(), requete));

  auto tetes = e.serveur.tetes();
  ASSERT_EQ(tetes.size(), 1u);
  const std::string& t = tetes[0];
  EXPECT_EQ(valeurs(t, "x-essai"), (std::vector<std::string>{"un", "deux"})) << t;
  EXPECT_EQ(valeurs(t, "content-type"), std::vector<std::string>{"application/json"}) << t;
  EXPECT_EQ(valeurs(t, "x-vide"), std::vector<std::string>{""}) << t;
  EXPECT_EQ(valeurs(t, "accept"), std::vector<std::string>{"text/plain"}) << t;
  // This search respects case, unlike valeurs, so the two spellings of the repeated name are told
  // apart. It shows that each name keeps its own spelling and that the repeat is not moved next to
  // the first.
  auto un = t.find("X-Essai: un"), autre = t.find("X-Autre: a"), deux = t.find("x-essai: deux");
  ASSERT_NE(un, std::string::npos) << t;
  ASSERT_NE(autre, std::string::npos) << t;
  ASSERT_NE(deux, std::string::npos) << t;
  EXPECT_LT(un, autre);
  EXPECT_LT(autre, deux);
}

TEST(HttpRequetes, EnTeteAvecFinDeLigneOuOctetNulRefuseSansRienEnvoyer) {
  using namespace std::string_literals;
  struct Cas {
    const char* nom;
    // Texts holding a NUL use the s suffix in the table: built from a plain literal, the string
    // would stop at the NUL and the case would test nothing.
    std::string entete, valeur;
    // Line ends and NUL in the name appear escaped, so the message itself stays on one line; the
    // offending value is not repeated in it.
    std::string nom_montre;  // as the failure text shows it
  };
  const Cas cas[] = {
      {"CR LF dans la valeur", "X-Jeu", "a\r\nX-Injecte: 1", "X-Jeu"},
      {"LF seul dans la valeur", "X-Jeu", "a\nb", "X-Jeu"},
      {"CR seul dans la valeur", "X-Jeu", "a\rb", "X-Jeu"},
      {"NUL dans la valeur", "X-Jeu", "a\0b"s, "X-Jeu"},
      {"CR LF dans le nom", "X-Jeu\r\nX-Injecte", "1", "X-Jeu\\r\\nX-Injecte"},
      {"NUL dans le nom", "X-Je\0u"s, "1", "X-Je\\0u"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Ecouteur e;
    http::Requete requete;
    requete.url = e.serveur.url("/h");
    // A clean header before the bad one: the whole request is refused, not just the line.
    requete.entetes = {{"X-Propre", "oui"}, {c.entete, c.valeur}};
    auto r = recevoir(*creer_client(), requete);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "en-tête de requête refusé « " + c.nom_montre +
                             " » : retour chariot, saut de ligne ou octet nul interdit");
    // The check happens before any connection is opened, so not even the valid header leaves.
    EXPECT_EQ(e.serveur.connexions(), 0);
  }
}

TEST(HttpRequetes, EnTetesDeReponseRecueillisAvecLesRepetitions) {
  // The head mixes a name repeated in another case, a value surrounded by blanks and a tab, and a
  // header with no value.
  ServeurBrut serveur(repondre_toujours(
      reponse_http("200 OK", "Set-Cookie: a=1\r\nX-Seul:  espacé \t\r\nset-cookie: b=2\r\nX-Vide:\r\n", "corps")));
  auto r = recevoir(*creer_client(), serveur.url("/r"));
  ASSERT_TRUE(r) << r.error();

  std::vector<std::string> cookies;
  for (const auto& [nom, valeur] : r->entetes) {
    // Names are matched without regard to case but kept as the server spelled them, as the
    // expected list shows.
    if (http::meme_nom(nom, "set-cookie")) cookies.push_back(nom + "=" + valeur);
  }
  EXPECT_EQ(cookies, (std::vector<std::string>{"Set-Cookie=a=1", "set-cookie=b=2"}));
  // For a repeated header valeur gives the first one; the others are only reachable through
  // entetes.
  EXPECT_EQ(r->valeur("SET-COOKIE"), "a=1");
  EXPECT_EQ(r->valeur("x-seul"), "espacé");
  // A header present without a value gives an empty string, while an absent one gives nullopt.
  EXPECT_EQ(r->valeur("x-vide"), "");
  EXPECT_EQ(r->valeur("content-length"), "5");
  EXPECT_EQ(r->valeur("absent"), std::nullopt);
  EXPECT_EQ(r->corps, "corps");
}

TEST(HttpRequetes, StatutDErreurNEstPasUnEchecIci) {
  for (const char* statut : {"404 Not Found", "503 Service Unavailable", "204 No Content"}) {
    SCOPED_TRACE(statut);
    // A 204 answer has no body by definition, so none is expected for it.
    std::string corps = std::string(statut).starts_with("204") ? "" : "pas là";
    ServeurBrut serveur(repondre_toujours(reponse_http(statut, "", corps)));
    auto r = recevoir(*creer_client(), serveur.url("/absent"));
    ASSERT_TRUE(r) << r.error();
    // stol stops at the first character that is not a digit: "404 Not Found" gives 404.
    EXPECT_EQ(r->statut, std::stol(statut));
    EXPECT_EQ(r->corps, corps);
  }
}

TEST(HttpRequetes, TailleMaximaleDuCorps) {
  const std::string corps(100, 'x');
  ServeurBrut serveur(repondre_toujours(reponse_http("200 OK", "", corps)));
  auto client = creer_client();
  http::Requete requete;
  requete.url = serveur.url("/cent");

  // The limit is inclusive: 100 bytes pass with a limit of 100, and the same body is refused with
  // 99.
  auto juste = recevoir(*client, requete, 100);
  ASSERT_TRUE(juste) << juste.error();
  EXPECT_EQ(juste->corps, corps);

  auto trop = recevoir(*client, requete, 99);
  ASSERT_FALSE(trop);
  EXPECT_EQ(trop.error(), "réponse trop grande (plus de 99 octets)");
}

TEST(HttpRequetes, ConnexionRefuseeDonneLeTexteDeLibcurl) {
  // A port that was just free: nothing listens there any more.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0 and bind lets the system choose a free port; getsockname then writes
  // the chosen one back into the same structure.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l), 0);
  int port = ntohs(a.sin_port);
  ::close(fd);

  auto r = recevoir(*creer_client(), "http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(r);
  // Only the start is compared, because libcurl may follow it with details that vary from run to
  // run, such as the time spent.
  EXPECT_TRUE(r.error().starts_with("Failed to connect to 127.0.0.1 port " + std::to_string(port))) << r.error();
}

TEST(HttpRequetes, AdresseMalFormeeEstUneErreur) {
  // The wording is left open, since these addresses fail for different reasons; what counts is a
  // failure with some text.
  for (const char* url : {"", "pas une adresse", "http://"}) {
    SCOPED_TRACE(url);
    auto r = recevoir(*creer_client(), url);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
  }
}

}  // namespace
}  // namespace ls::test
