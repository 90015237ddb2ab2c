// Reading the self-updater's settings and the release document.
#include <gtest/gtest.h>

#include <format>

#include "maj/aide.h"
#include "socle/minisign.h"
#include "maj/publication_lanceur.h"
#include "maj/reglages.h"

namespace ls::maj {
namespace {

json::Valeur analyser(std::string_view texte) {
  auto v = json::analyser(texte);
  EXPECT_TRUE(v) << texte;
  return v ? *v : json::Valeur{};
}

class Reglages : public ::testing::Test {
 protected:
  static inline test::Cles* cles_ = nullptr;
  static void SetUpTestSuite() { cles_ = new test::Cles(); }
  static void TearDownTestSuite() { delete cles_; }
  std::string pubkey() const { return cles_->pubkey(); }
};

TEST_F(Reglages, LitLaSectionDeLaConfigurationEtIgnoreLeReste) {
  auto r = lire_reglages(analyser(std::format(
      R"({{"endpoints":["https://maj.example.fr/v2/launcher/latest.json"],"pubkey":"{}",
          "windows":{{"installMode":"passive"}},"inconnu":1}})",
      pubkey())));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->endpoints.size(), 1u);
  EXPECT_EQ(r->endpoints[0].texte, "https://maj.example.fr/v2/launcher/latest.json");
  EXPECT_EQ(r->pubkey, pubkey());
  EXPECT_FALSE(r->dangerousInsecureTransportProtocol);
  EXPECT_FALSE(r->dangerousAcceptInvalidCerts);
  EXPECT_FALSE(r->dangerousAcceptInvalidHostnames);
  EXPECT_FALSE(r->requireSignedVersion);
  EXPECT_FALSE(r->allowDowngrades);
}

TEST_F(Reglages, AccepteChaqueBooleenSousSesDeuxNoms) {
  const std::pair<std::string_view, std::string_view> noms[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
      {"requireSignedVersion", "require-signed-version"},
      {"allowDowngrades", "allow-downgrades"},
  };
  for (size_t i = 0; i < std::size(noms); ++i) {
    for (auto nom : {noms[i].first, noms[i].second}) {
      SCOPED_TRACE(nom);
      auto r = lire_reglages(analyser(std::format(R"({{"pubkey":"{}","{}":true}})", pubkey(), nom)));
      ASSERT_TRUE(r) << r.error();
      const bool valeurs[] = {r->dangerousInsecureTransportProtocol, r->dangerousAcceptInvalidCerts,
                              r->dangerousAcceptInvalidHostnames, r->requireSignedVersion, r->allowDowngrades};
      for (size_t j = 0; j < std::size(valeurs); ++j) EXPECT_EQ(valeurs[j], i == j) << j;
    }
  }
}

TEST_F(Reglages, LeControleDeDemarrageRefuseLesReglagesDangereuxOuIncomplets) {
  const std::string cle = pubkey();
  const std::pair<std::string, std::string> cas[] = {
      {R"({"endpoints":["https://h/x"]})", "missing field `pubkey`"},
      {std::format(R"({{"pubkey":"{}","endpoints":["http://h/x"]}})", cle), std::string(kPointNonSecurise)},
      {std::format(R"({{"pubkey":"{}","endpoints":["https://h/x","ftp://h/x"]}})", cle),
       std::string(kPointNonSecurise)},
      {std::format(R"({{"pubkey":"{}","endpoints":["/relatif"]}})", cle), "adresse relative sans base : « /relatif »"},
      {std::format(R"({{"pubkey":"{}","allowDowngrades":"oui"}})", cle),
       R"(invalid type: string "oui", expected a boolean)"},
      {std::format(R"({{"pubkey":"{}","allowDowngrades":true,"allow-downgrades":true}})", cle),
       "duplicate field `allowDowngrades`"},
      {R"({"pubkey":"pas du base64!"})", "Base64 invalide : caractère «   » inattendu à la position 3"},
      {std::format(R"({{"pubkey":"{}"}})", test::en_base64("une seule ligne\n")),
       std::string(minisign::kEncodageInvalide)},
  };
  for (const auto& [texte, erreur] : cas) {
    SCOPED_TRACE(texte);
    auto r = lire_reglages(analyser(texte));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), erreur);
  }
}

TEST_F(Reglages, LeTransportNonSecuriseSeDemandeExplicitement) {
  auto r = lire_reglages(analyser(std::format(
      R"({{"pubkey":"{}","endpoints":["http://127.0.0.1:8080/x"],"dangerousInsecureTransportProtocol":true}})",
      pubkey())));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->endpoints[0].schema, "http");
}

TEST(Publication, LitLeDocumentComplet) {
  auto p = lire_publication(analyser(R"({
    "version": "vv0.2.0-rc.1+7", "notes": "Notes", "pub_date": "2026-01-02T03:04:05Z",
    "platforms": {
      "linux-x86_64-app": {"url": "https://h/a b.tar.gz", "signature": "c2ln"},
      "darwin-x86_64": ["https://h/mac.tar.gz", "bWFj"]
    },
    "autre": [1, 2]
  })"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->version.texte(), "0.2.0-rc.1+7");
  EXPECT_EQ(p->notes, "Notes");
  ASSERT_TRUE(p->pub_date);
  EXPECT_EQ(p->pub_date->annee, 2026);
  ASSERT_TRUE(p->platforms);
  ASSERT_EQ(p->platforms->size(), 2u);
  ASSERT_NE(p->plateforme("linux-x86_64-app"), nullptr);
  EXPECT_EQ(p->plateforme("linux-x86_64-app")->url, "https://h/a%20b.tar.gz");
  EXPECT_EQ(p->plateforme("darwin-x86_64")->signature, "bWFj");
  EXPECT_EQ(p->plateforme("Linux-x86_64-app"), nullptr);  // names are case-sensitive
}

TEST(Publication, AccepteNameEtLaFormeTableau) {
  auto p = lire_publication(analyser(R"({"name":"v1.0.0","url":"https://h/x","signature":"s"})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->version.texte(), "1.0.0");
  EXPECT_EQ(p->url, "https://h/x");
  auto t = lire_publication(analyser(R"(["1.0.0", null, null, null, "https://h/x", "s"])"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->signature, "s");
}

TEST(Publication, RefuseLesDocumentsInutilisables) {
  const std::pair<std::string_view, std::string_view> cas[] = {
      {R"({"notes":"x","url":"https://h/x","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://h/x","signature":"s"})", "duplicate field `version`"},
      {R"({"version":"0.2","url":"https://h/x","signature":"s"})",
       "version « 0.2 » invalide : fin inattendue après le numéro mineur"},
      {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":null,"url":"https://h/x"})",
       "the `signature` field was not set on the updater response"},
      // The date is checked before the missing archive.
      {R"({"version":"1.0.0","pub_date":"hier"})",
       "invalid value for `pub_date`: caractère « h » inattendu dans l'année"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/x","signature":"s"},
           "windows-x86_64":{"url":"https://h/w"}}})",
       "missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"relative","signature":"s"}}})",
       "adresse relative sans base : « relative »"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":1,"url":"https://h/x","signature":"s"})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [texte, erreur] : cas) {
    SCOPED_TRACE(texte);
    auto p = lire_publication(analyser(texte));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), erreur);
  }
}

}  // namespace
}  // namespace ls::maj
