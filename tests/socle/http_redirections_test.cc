// Redirect policy of the clients, and the schemes they agree to speak.
#include <gtest/gtest.h>

#include "outils_http.h"
#include "commun/serveur_brut.h"
#include "commun/serveur.h"

namespace ls::test {
namespace {

// /r/N answers 302 towards /r/N-1; /r/0 is the end of the chain.
// /vers?cible=X answers 302 towards X.
struct Chaine {
  ServeurHttplib<> serveur;
  Chaine() {
    serveur.srv.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The route only matches digits, so stoi always has a number to read. A request for /r/3
      // gets Location /r/2 and X-Etape 3.
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        // X-Fin exists only on the last answer and X-Etape only on the redirects, which lets a
        // test tell from the headers which head it was given.
        res.set_header("X-Fin", "oui");
        res.set_content("arrivé", "text/plain");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/r/" + std::to_string(n - 1));
      res.set_header("X-Etape", std::to_string(n));
      res.set_content("encore " + std::to_string(n), "text/plain");
    });
    serveur.srv.Get("/vers", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      // The target comes back as the query parameter gives it, so a test can send the client
      // towards any scheme.
      res.set_header("Location", req.get_param_value("cible"));
    });
    // Started last, once both routes are registered.
    serveur.demarrer();
  }
};

TEST(HttpRedirections, SuiviesJusquaDix) {
  Chaine c;
  auto client = creer_client();  // Redirections::Suivies by default
  ASSERT_EQ(client->reglages().redirections, http::Redirections::Suivies);

  // Starting from /r/10 the client meets ten 302 answers, from 10 down to 1, before /r/0 replies
  // 200: the largest chain allowed.
  for (int n : {1, 10}) {
    SCOPED_TRACE(n);
    auto r = recevoir(*client, c.serveur.url("/r/" + std::to_string(n)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->statut, 200);
    EXPECT_EQ(r->corps, "arrivé");
    // Only the final head is kept, not those of the redirects on the way.
    EXPECT_EQ(r->valeur("x-fin"), "oui");
    EXPECT_EQ(r->valeur("x-etape"), std::nullopt);
    EXPECT_EQ(r->valeur("location"), std::nullopt);
  }

  // One step more needs an eleventh redirect, so the whole transfer fails with libcurl's text and
  // no partial response is returned.
  auto onze = recevoir(*client, c.serveur.url("/r/11"));
  ASSERT_FALSE(onze);
  EXPECT_EQ(onze.error(), "Maximum (10) redirects followed");
}

TEST(HttpRedirections, RenduesTellesQuelles) {
  Chaine c;
  http::ReglagesClient reglages;
  reglages.redirections = http::Redirections::Rendues;
  auto client = creer_client(reglages);

  auto r = recevoir(*client, c.serveur.url("/r/3"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->statut, 302);
  // The relative Location is handed over as the server wrote it, not resolved against the request
  // address.
  EXPECT_EQ(r->valeur("location"), "/r/2");
  EXPECT_EQ(r->valeur("x-etape"), "3");
  EXPECT_EQ(r->corps, "encore 3");

  // Even towards a scheme that would be refused: the caller decides.
  http::Requete vers_fichier;
  vers_fichier.url = c.serveur.url("/vers?cible=file:///etc/passwd");
  auto f = recevoir(*client, vers_fichier);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->statut, 302);
  EXPECT_EQ(f->valeur("location"), "file:///etc/passwd");
}

TEST(HttpRedirections, SchemasAutresQueHttpRefusesApresUneRedirection) {
  Chaine c;
  // A second server that would answer anything, to see that nothing reaches it.
  ServeurBrut autre(repondre_toujours(reponse_http("200 OK", "", "ne doit pas être lu")));
  const std::string port = std::to_string(autre.port());
  // The targets with a port all point at the second server, so an attempt to speak one of these
  // protocols would show up as a connection there. FILE in capitals checks that the scheme is
  // compared without regard to case.
  const std::string cibles[] = {
      "file:///etc/passwd",
      "FILE:///etc/hostname",
      "ftp://127.0.0.1:" + port + "/x",
      "gopher://127.0.0.1:" + port + "/x",
      "dict://127.0.0.1:" + port + "/x",
  };
  auto client = creer_client();
  for (const auto& cible : cibles) {
    SCOPED_TRACE(cible);
    http::Requete requete;
    requete.url = c.serveur.url("/vers?cible=" + cible);
    auto r = recevoir(*client, requete);
    ASSERT_FALSE(r) << r->corps;
    // Only the common part of libcurl's message is compared, since the text around it names the
    // scheme.
    EXPECT_NE(r.error().find("not supported or disabled in libcurl"), std::string::npos) << r.error();
  }
  // Has to come before the http redirect below, which does connect to this server.
  EXPECT_EQ(autre.connexions(), 0);

  // A redirect to the other http server is fine.
  http::Requete requete;
  requete.url = c.serveur.url("/vers?cible=" + autre.url("/ailleurs"));
  auto r = recevoir(*client, requete);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->corps, "ne doit pas être lu");
  ASSERT_EQ(autre.tetes().size(), 1u);
  EXPECT_EQ(ligne_de_requete(autre.tetes()[0]), "GET /ailleurs HTTP/1.1");
}

TEST(HttpRedirections, AdresseDeDepartAutreQueHttpRefusee) {
  ServeurBrut autre(repondre_toujours(reponse_http("200 OK", "", "non")));
  const std::string port = std::to_string(autre.port());
  // The first address is spelled out as std::string because every element of the braced list must
  // have the same type for the loop to deduce it.
  for (const std::string& url : {std::string("file:///etc/passwd"), "ftp://127.0.0.1:" + port + "/",
                                 "telnet://127.0.0.1:" + port, "dict://127.0.0.1:" + port + "/d"}) {
    // The refusal must not depend on the redirect policy: a client that hands redirects back is
    // just as strict about the address it starts from.
    for (auto redirections : {http::Redirections::Suivies, http::Redirections::Rendues}) {
      SCOPED_TRACE(url);
      http::ReglagesClient reglages;
      reglages.redirections = redirections;
      auto r = recevoir(*creer_client(reglages), url);
      ASSERT_FALSE(r) << r->corps;
      EXPECT_NE(r.error().find("not supported or disabled in libcurl"), std::string::npos) << r.error();
    }
  }
  EXPECT_EQ(autre.connexions(), 0);
}

}  // namespace
}  // namespace ls::test
