// The launcher's own HTTP clients go through the proxy set in the desktop's
// settings (GNOME's org.gnome.system.proxy, read by GIO as the web view
// reads it), unless a proxy environment variable says otherwise. The
// settings live in GSettings' in-memory backend of this process; the proxy
// is a small forwarding one that notes each connection it makes.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <format>
#include <future>
#include <mutex>
#include <set>

#include "commun/serveur.h"
#include "installation/maj_jeu.h"
#include "application/demarrage.h"
#include "plateforme/proxy.h"
#include "socle/outils_http.h"
#include "commun/serveur_brut.h"
#include "maj/actualiseur.h"
#include "maj/url.h"

namespace ls {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Forwards each request (absolute form, as a proxy receives it) to its
// target on 127.0.0.1 and relays the answer; notes the request lines and
// the local port of each connection it opens to a target.
class ProxyRelais {
 public:
  ProxyRelais()
      : serveur_([this](test::Connexion& c) {
          std::string tete = c.lire_tete();
          if (tete.empty()) return;
          // "GET http://127.0.0.1:PORT/chemin HTTP/1.1"
          const size_t espace = tete.find(' '), hote = tete.find("://") + 3;
          const size_t deux_points = tete.find(':', hote), chemin = tete.find('/', hote);
          const int port = std::stoi(tete.substr(deux_points + 1, chemin - deux_points - 1));
          std::string vers = tete.substr(0, espace + 1) + tete.substr(chemin);
          // The target answers once and closes, so that its answer ends where the connection does.
          std::string lignes;
          size_t debut = vers.find("\r\n") + 2;
          for (size_t fin; (fin = vers.find("\r\n", debut)) != std::string::npos && fin > debut; debut = fin + 2) {
            std::string ligne = vers.substr(debut, fin - debut);
            if (!ligne.starts_with("Proxy-Connection:") && !ligne.starts_with("Connection:")) lignes += ligne + "\r\n";
          }
          vers = vers.substr(0, vers.find("\r\n") + 2) + lignes + "Connection: close\r\n\r\n";

          int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in cible{};
          cible.sin_family = AF_INET;
          cible.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          cible.sin_port = htons(static_cast<uint16_t>(port));
          if (::connect(fd, reinterpret_cast<sockaddr*>(&cible), sizeof cible) != 0) {
            ::close(fd);
            c.envoyer("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
          }
          sockaddr_in local{};
          socklen_t longueur = sizeof local;
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &longueur);
          {
            std::lock_guard g(m_);
            ports_.insert(ntohs(local.sin_port));
          }
          ::send(fd, vers.data(), vers.size(), MSG_NOSIGNAL);
          char bloc[4096];
          ssize_t n;
          while ((n = ::recv(fd, bloc, sizeof bloc, 0)) > 0) c.envoyer(std::string_view(bloc, static_cast<size_t>(n)));
          ::close(fd);
        }) {}

  int port() const { return serveur_.port(); }
  std::vector<std::string> lignes() const {
    std::vector<std::string> l;
    for (const auto& t : serveur_.tetes()) l.push_back(test::ligne_de_requete(t));
    return l;
  }
  bool a_ouvert(int port) const {
    std::lock_guard g(m_);
    return ports_.contains(port);
  }

 private:
  mutable std::mutex m_;
  std::set<int> ports_;
  test::ServeurBrut serveur_;  // last: its threads end before the rest goes
};

// The game server: answers its documents and notes from which port each request came.
class Cible {
 public:
  Cible() {
    serveur_.srv.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& rep) {
      {
        std::lock_guard g(m_);
        venues_.emplace_back(req.path, req.remote_port);
      }
      if (req.path == "/latest.json") {
        rep.status = 204;
        return;
      }
      rep.set_content("par la cible", "text/plain");
    });
    serveur_.demarrer();
  }
  std::string url(const std::string& chemin) const { return serveur_.url(chemin); }
  std::vector<std::pair<std::string, int>> venues() const {
    std::lock_guard g(m_);
    return venues_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<std::string, int>> venues_;
  test::Serveur serveur_;
};

// Every proxy variable cleared for the test's duration, then put back.
class SansVariables {
 public:
  SansVariables() {
    for (const char* nom : kNoms) {
      if (const char* v = std::getenv(nom)) avant_.emplace_back(nom, v);
      ::unsetenv(nom);
    }
  }
  ~SansVariables() {
    for (const char* nom : kNoms) ::unsetenv(nom);
    for (const auto& [nom, valeur] : avant_) ::setenv(nom.c_str(), valeur.c_str(), 1);
  }

 private:
  static constexpr const char* kNoms[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> avant_;
};

class ProxyBureau : public ::testing::Test {
 protected:
  // Settings of this process only, read by GNOME's resolver; set before
  // GIO first reads them, and never changed afterwards.
  static void SetUpTestSuite() {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    proxy_ = new ProxyRelais();
    GSettings* general = g_settings_new("org.gnome.system.proxy");
    g_settings_set_string(general, "mode", "manual");
    const gchar* aucun[] = {nullptr};
    g_settings_set_strv(general, "ignore-hosts", aucun);  // 127.0.0.1 goes through the proxy too
    GSettings* http = g_settings_new("org.gnome.system.proxy.http");
    g_settings_set_string(http, "host", "127.0.0.1");
    g_settings_set_int(http, "port", proxy_->port());
    // HTTPS through a proxy that refuses every connection.
    GSettings* https = g_settings_new("org.gnome.system.proxy.https");
    g_settings_set_string(https, "host", "127.0.0.1");
    port_refus_ = port_ferme();
    g_settings_set_int(https, "port", port_refus_);
    g_settings_sync();
    for (GSettings* s : {general, http, https}) g_object_unref(s);
  }
  static void TearDownTestSuite() {
    delete proxy_;
    proxy_ = nullptr;
  }
  // A port where nothing listens: bound, then closed.
  static int port_ferme() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t longueur = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &longueur);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  static inline ProxyRelais* proxy_ = nullptr;
  static inline int port_refus_ = 0;
  SansVariables variables_;
  Cible cible_;

  static Clients clients() {
    auto c = construire_clients({}, "0.3.0", plateforme::resolveur_proxy_bureau());
    EXPECT_TRUE(c) << c.error();
    return *c;
  }
};

TEST_F(ProxyBureau, ChaqueClientPasseParLeProxyDuBureau) {
  auto c = clients();
  for (auto* client : {c.client.get(), c.client_brut.get(), c.client_relais.get()}) {
    SCOPED_TRACE(client->reglages().nom);
    const std::string url = cible_.url("/v2/version.json");
    auto r = test::recevoir(*client, url);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->corps, "par la cible");
    auto lignes = proxy_->lignes();
    ASSERT_FALSE(lignes.empty());
    EXPECT_EQ(lignes.back(), "GET " + url + " HTTP/1.1");
  }
  // The target saw those requests from the proxy's connections only.
  auto venues = cible_.venues();
  ASSERT_EQ(venues.size(), 3u);
  for (const auto& [chemin, port] : venues) EXPECT_TRUE(proxy_->a_ouvert(port)) << chemin << " venu du port " << port;
}

TEST_F(ProxyBureau, LeFluxDuLanceurPasseAussiParLeProxy) {
  const size_t avant = proxy_->lignes().size();
  maj::ParametresMaj a;
  a.reglages.endpoints.push_back(*maj::lire_url(cible_.url("/latest.json")));
  a.reglages.dangerousInsecureTransportProtocol = true;
  a.version = "0.3.0";
  a.executable = [] { return Resultat<fs::path>(fs::path("/opt/lanceur/long-sillage-launcher")); };
  a.proxy = plateforme::resolveur_proxy_bureau();
  auto act = maj::preparer_mise_a_jour(a);
  ASSERT_TRUE(act) << act.error();
  auto r = maj::chercher_mise_a_jour(*act);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);  // 204: nothing newer
  auto lignes = proxy_->lignes();
  ASSERT_EQ(lignes.size(), avant + 1);
  EXPECT_EQ(lignes.back(), "GET " + cible_.url("/latest.json") + " HTTP/1.1");
  ASSERT_EQ(cible_.venues().size(), 1u);
  EXPECT_TRUE(proxy_->a_ouvert(cible_.venues()[0].second));
}

TEST_F(ProxyBureau, LesVariablesDEnvironnementPrimentSurLeBureau) {
  test::ServeurBrut env(test::repondre_toujours(test::reponse_http("200 OK", "", "par l'environnement")));
  const size_t avant = proxy_->lignes().size();
  ::setenv("HTTP_PROXY", env.url("").c_str(), 1);
  auto r = test::recevoir(*clients().client, cible_.url("/v2/version.json"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->corps, "par l'environnement");
  EXPECT_EQ(proxy_->lignes().size(), avant);
  EXPECT_TRUE(cible_.venues().empty());

  // NO_PROXY naming the host: straight to it, whatever the desktop says.
  ::unsetenv("HTTP_PROXY");
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  r = test::recevoir(*clients().client, cible_.url("/v2/version.json"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->corps, "par la cible");
  EXPECT_EQ(proxy_->lignes().size(), avant);
  ASSERT_EQ(cible_.venues().size(), 1u);
  EXPECT_FALSE(proxy_->a_ouvert(cible_.venues()[0].second));
}

// The game server behind a proxy that refuses the connection: the game update
// ends at once with the unreachable-server text, which the page shows as
// "Impossible de joindre le serveur du jeu.".
TEST_F(ProxyBureau, UnProxyQuiRefuseDonneLeServeurInjoignable) {
  char modele[] = "/tmp/ls-proxy-XXXXXX";
  const fs::path racine = mkdtemp(modele);
  auto etat = crochet_demarrage("https://127.0.0.1:9/v2/", clients(), false, racine.c_str(), "fr.test");
  ASSERT_TRUE(etat) << etat.error();
  auto futur = std::async(std::launch::async, [&] { return maj_jeu(**etat, [](const ProgressionJeu&) {}); });
  ASSERT_EQ(futur.wait_for(20s), std::future_status::ready) << "la mise à jour reste suspendue au proxy";
  auto r = futur.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().genre, GenreEchec::injoignable);
  EXPECT_TRUE(r.error().texte.starts_with("serveur injoignable (")) << r.error().texte;
  // Refused by the proxy, not by the server (port 9).
  EXPECT_NE(r.error().texte.find(std::format("Failed to connect to 127.0.0.1 port {} ", port_refus_)),
            std::string::npos)
      << r.error().texte;
  fs::remove_all(racine);
}

TEST(ProxyPourCurl, PremierProxyUtilisable) {
  struct Cas {
    std::vector<std::string> proposes;
    const char* attendu;
  };
  const Cas cas[] = {
      {{"direct://"}, ""},
      {{}, ""},
      {{"http://p:3128", "direct://"}, "http://p:3128"},
      {{"socks://s:1080"}, "socks5h://s:1080"},
      {{"socks5://s:1080"}, "socks5://s:1080"},
      {{"ftp://f:21", "https://p:443"}, "https://p:443"},
      {{"inconnu://x", "direct://", "http://p:1"}, ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendu);
    EXPECT_EQ(plateforme::proxy_pour_curl(c.proposes), c.attendu);
  }
}

}  // namespace
}  // namespace ls
