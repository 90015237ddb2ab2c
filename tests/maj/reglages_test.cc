// Reading the self-updater's settings.
#include <gtest/gtest.h>

#include <format>

#include "commun/cles_minisign.h"
#include "commun/json_essai.h"
#include "socle/minisign.h"
#include "maj/reglages.h"

namespace ls::maj {
namespace {

using test::json_du_test;

// The key pair is static and made once for the whole suite, so every test shares the same key.
// pubkey() dereferences it and therefore works only between SetUpTestSuite and TearDownTestSuite.
class Reglages : public ::testing::Test {
 protected:
  static inline test::ClesMinisign* cles_ = nullptr;
  static void SetUpTestSuite() { cles_ = new test::ClesMinisign(); }
  static void TearDownTestSuite() { delete cles_; }
  std::string pubkey() const { return cles_->base64(); }
};

// Doubled braces are std::format's escape for literal ones; the single {} receives the key. The
// switches absent from the document must all read as false, and neither "windows" nor "inconnu"
// may cause an error.
TEST_F(Reglages, LitLaSectionDeLaConfigurationEtIgnoreLeReste) {
  auto r = lire_reglages(json_du_test(std::format(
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

// One document per spelling, ten in all, each setting a single switch. No document has endpoints,
// so this also shows that the list may be left out.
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
      auto r = lire_reglages(json_du_test(std::format(R"({{"pubkey":"{}","{}":true}})", pubkey(), nom)));
      ASSERT_TRUE(r) << r.error();
      // Same order as the table above, since the check below pairs them by index. With i = 1, only
      // valeurs[1] may be true: a spelling wired to the wrong switch fails twice, once for the
      // missing value and once for the extra one.
      const bool valeurs[] = {r->dangerousInsecureTransportProtocol, r->dangerousAcceptInvalidCerts,
                              r->dangerousAcceptInvalidHostnames, r->requireSignedVersion, r->allowDowngrades};
      for (size_t j = 0; j < std::size(valeurs); ++j) EXPECT_EQ(valeurs[j], i == j) << j;
    }
  }
}

// A single endpoint that is not https is enough to refuse the list, even after a good one. The two
// spellings of a switch count as one field, so giving both is a duplicate. The Base64 position
// counts from zero: in "pas du base64!" the space is at index 3. The last key is valid Base64 but
// decodes to one line, which fails later, in the minisign decoding.
TEST_F(Reglages, LeControleDeDemarrageRefuseLesReglagesDangereuxOuIncomplets) {
  const std::string cle = pubkey();
  // The pairs own their strings because std::format returns temporaries; a string_view to them
  // would dangle once the table is built.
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
    auto r = lire_reglages(json_du_test(texte));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), erreur);
  }
}

TEST_F(Reglages, LeTransportNonSecuriseSeDemandeExplicitement) {
  auto r = lire_reglages(json_du_test(std::format(
      R"({{"pubkey":"{}","endpoints":["http://127.0.0.1:8080/x"],"dangerousInsecureTransportProtocol":true}})",
      pubkey())));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->endpoints[0].schema, "http");
}

}  // namespace
}  // namespace ls::maj
