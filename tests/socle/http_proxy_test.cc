// The usual proxy variables, in either case, and the hosts reached directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "outils_http.h"
#include "commun/serveur_brut.h"

namespace ls::test {
namespace {

// Clears every proxy variable for the test's duration, then puts back what was there.
class EnvironnementProxy {
 public:
  // The value is copied into avant_ before unsetenv, because the pointer getenv returns need not
  // stay valid once the environment changes. A variable that was unset gets no entry, whereas one
  // set to the empty string gets an empty one, so the two cases are restored differently.
  EnvironnementProxy() {
    for (const char* nom : kNoms) {
      if (const char* v = std::getenv(nom)) avant_[nom] = v;
      ::unsetenv(nom);
    }
  }
  // Walks the whole list rather than avant_ alone, so that a variable set by poser during the test
  // is removed even when it had no value before.
  ~EnvironnementProxy() {
    for (const char* nom : kNoms) {
      if (auto it = avant_.find(nom); it != avant_.end()) {
        ::setenv(nom, it->second.c_str(), 1);
      } else {
        ::unsetenv(nom);
      }
    }
  }
  // Only the names in kNoms are undone by the destructor; any other name set here would stay in
  // the process for the tests that follow.
  void poser(const char* nom, const std::string& valeur) { ::setenv(nom, valeur.c_str(), 1); }

 private:
  static constexpr const char* kNoms[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::string> avant_;
};

const std::string kReponseProxy = reponse_http("200 OK", "", "par le proxy");
const std::string kReponseDirecte = reponse_http("200 OK", "", "en direct");

TEST(HttpProxy, VariableDuProxyHonoreeDansLesDeuxCasses) {
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(variable);
    // Built anew on each turn, so each variable is tried alone: the one set on the previous turn
    // is already gone.
    EnvironnementProxy env;
    ServeurBrut proxy(repondre_toujours(kReponseProxy));
    env.poser(variable, proxy.url(""));

    // Names under .invalid are reserved and never resolve, so an answer can only have come through
    // the proxy. The client is created once the variable is set.
    auto r = recevoir(*creer_client(), "http://hote.invalide:8123/chemin?q=1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->corps, "par le proxy");
    auto tetes = proxy.tetes();
    ASSERT_EQ(tetes.size(), 1u);
    // The absolute form of the request line is what a proxy receives.
    EXPECT_EQ(ligne_de_requete(tetes[0]), "GET http://hote.invalide:8123/chemin?q=1 HTTP/1.1");
    EXPECT_EQ(valeurs(tetes[0], "host"), std::vector<std::string>{"hote.invalide:8123"});
  }
}

TEST(HttpProxy, ProxyHttpsRecoitUnTunnel) {
  for (const char* variable : {"HTTPS_PROXY", "https_proxy"}) {
    SCOPED_TRACE(variable);
    EnvironnementProxy env;
    // Refusing the CONNECT is enough here: the tunnel request has already been recorded, and no
    // TLS handshake or certificate is needed.
    ServeurBrut proxy(repondre_toujours(reponse_http("403 Forbidden", "", "")));
    env.poser(variable, proxy.url(""));

    auto r = recevoir(*creer_client(), "https://hote.invalide/x");
    EXPECT_FALSE(r);  // the proxy refused the tunnel
    auto tetes = proxy.tetes();
    ASSERT_EQ(tetes.size(), 1u);
    // The address gives no port, so the tunnel is asked for on 443, the https default.
    EXPECT_EQ(ligne_de_requete(tetes[0]), "CONNECT hote.invalide:443 HTTP/1.1");
  }
}

TEST(HttpProxy, NoProxyEtVariableDUnAutreSchema) {
  struct Cas {
    const char* nom;
    // The text {proxy} stands for the address of the test's proxy, which is only known once that
    // server exists; the loop below swaps it in.
    std::vector<std::pair<const char*, std::string>> variables;
    bool par_le_proxy;
  };
  const Cas cas[] = {
      {"NO_PROXY nomme l'hôte", {{"HTTP_PROXY", "{proxy}"}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"no_proxy nomme l'hôte", {{"HTTP_PROXY", "{proxy}"}, {"no_proxy", "autre.invalide,127.0.0.1"}}, false},
      {"NO_PROXY étoile", {{"ALL_PROXY", "{proxy}"}, {"NO_PROXY", "*"}}, false},
      {"NO_PROXY nomme un autre hôte", {{"HTTP_PROXY", "{proxy}"}, {"NO_PROXY", "autre.invalide"}}, true},
      {"seul le proxy https est donné", {{"HTTPS_PROXY", "{proxy}"}}, false},
      {"aucune variable", {}, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EnvironnementProxy env;
    ServeurBrut proxy(repondre_toujours(kReponseProxy));
    ServeurBrut direct(repondre_toujours(kReponseDirecte));
    for (const auto& [nom, valeur] : c.variables) env.poser(nom, valeur == "{proxy}" ? proxy.url("") : valeur);

    auto r = recevoir(*creer_client(), direct.url("/direct"));
    ASSERT_TRUE(r) << r.error();
    if (c.par_le_proxy) {
      EXPECT_EQ(r->corps, "par le proxy");
      ASSERT_EQ(proxy.tetes().size(), 1u);
      // Through a proxy the request line carries the full address; in the direct branch below the
      // same request shows only /direct. Checking that the other server counted no connection
      // rules out a first try by the wrong route.
      EXPECT_EQ(ligne_de_requete(proxy.tetes()[0]), "GET " + direct.url("/direct") + " HTTP/1.1");
      EXPECT_EQ(direct.connexions(), 0);
    } else {
      EXPECT_EQ(r->corps, "en direct");
      ASSERT_EQ(direct.tetes().size(), 1u);
      EXPECT_EQ(ligne_de_requete(direct.tetes()[0]), "GET /direct HTTP/1.1");
      EXPECT_EQ(proxy.connexions(), 0);
    }
  }
}

}  // namespace
}  // namespace ls::test
