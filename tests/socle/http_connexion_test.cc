// Establishing connections: the connection limit, certificate checks, and
// how long an idle pooled connection stays usable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include "outils_http.h"
#include "commun/serveur_brut.h"
#include "commun/serveur.h"

namespace ls::test {
namespace {

TEST(HttpConnexion, DelaiDEtablissement) {
  // A listening socket whose accept queue is full and never emptied: the
  // kernel drops further connection attempts, which then never complete.
  EcouteMuette ecoute(0);
  ecoute.saturer();

  http::ReglagesClient reglages;
  reglages.connexion = 300ms;
  const std::string port = std::to_string(ecoute.port());
  auto r = recevoir(*creer_client(reglages), ecoute.url());
  ASSERT_FALSE(r);
  // libcurl words it either way depending on where the wait ended:
  // "Failed to connect to … after N ms: Timeout was reached" or "Connection timeout after N ms".
  const bool connexion = r.error().starts_with("Failed to connect to 127.0.0.1 port " + port + " after ") &&
                         r.error().ends_with("Timeout was reached");
  EXPECT_TRUE(connexion || r.error().starts_with("Connection timeout after ")) << r.error();
}

TEST(HttpConnexion, LeDelaiDEtablissementNeBornePasLaReponse) {
  ServeurBrut serveur([](Connexion& c) {
    if (c.lire_tete().empty() || !c.attendre(700ms)) return;
    c.envoyer(reponse_http("200 OK", "", "tard"));
  });
  http::ReglagesClient reglages;
  reglages.connexion = 200ms;
  auto r = recevoir(*creer_client(reglages), serveur.url("/tard"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->corps, "tard");
}

// A self-signed certificate made for the test, naming `nom_alternatif`.
struct Certificat {
  EVP_PKEY* cle = nullptr;
  X509* x509 = nullptr;
  explicit Certificat(const char* nom_alternatif) {
    cle = EVP_EC_gen("P-256");
    x509 = X509_new();
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, cle);
    X509_NAME* nom = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(nom, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("essai"), -1, -1, 0);
    X509_set_issuer_name(x509, nom);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, nom_alternatif);
    X509_add_ext(x509, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(x509, cle, EVP_sha256());
  }
  ~Certificat() {
    X509_free(x509);
    EVP_PKEY_free(cle);
  }
};

TEST(HttpConnexion, CertificatsVerifies) {
  struct Cas {
    const char* nom;
    const char* nom_alternatif;
    bool certificat, hote;  // the client's two checks
    std::string erreur;     // empty: the exchange succeeds
  };
  const Cas cas[] = {
      {"par défaut, un certificat que rien ne garantit", "IP:127.0.0.1", true, true,
       "SSL certificate problem: self-signed certificate"},
      {"sans vérifier le certificat, bon hôte", "IP:127.0.0.1", false, true, ""},
      {"sans vérifier le certificat, autre hôte", "DNS:autre.invalide", false, true,
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"sans aucune vérification", "DNS:autre.invalide", false, false, ""},
  };
  ASSERT_TRUE(http::ReglagesClient{}.verifier_certificats);
  ASSERT_TRUE(http::ReglagesClient{}.verifier_hote);
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Certificat certificat(c.nom_alternatif);
    ServeurHttplib<httplib::SSLServer> serveur(certificat.x509, certificat.cle);
    ASSERT_TRUE(serveur.srv.is_valid());
    serveur.srv.Get("/s",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("sûr", "text/plain"); });
    serveur.demarrer();

    http::ReglagesClient reglages;
    if (!c.certificat) reglages.verifier_certificats = false;
    if (!c.hote) reglages.verifier_hote = false;
    auto r = recevoir(*creer_client(reglages), serveur.url("/s", "https"));
    if (c.erreur.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->corps, "sûr");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.erreur);
    }
  }
}

TEST(HttpConnexion, ConnexionInactiveAbandonneeApresLeDelai) {
  ServeurBrut serveur(repondre_toujours(reponse_http("200 OK", "", "ok")));
  http::ReglagesClient reglages;
  reglages.inactivite_pool = 1s;
  auto client = creer_client(reglages);
  ASSERT_TRUE(recevoir(*client, serveur.url("/1")));
  ASSERT_TRUE(recevoir(*client, serveur.url("/2")));
  EXPECT_EQ(serveur.connexions(), 1);
  // Idle for longer than allowed: the next request opens a new connection.
  // A real wait: libcurl's own connection pool measures the idle time.
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(recevoir(*client, serveur.url("/3")));
  EXPECT_EQ(serveur.connexions(), 2);
}

}  // namespace
}  // namespace ls::test
