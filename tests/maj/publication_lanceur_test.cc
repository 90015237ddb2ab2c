// Reading the release document served by the update feed.
#include <gtest/gtest.h>

#include "commun/json_essai.h"
#include "maj/publication_lanceur.h"

namespace ls::maj {
namespace {

using test::json_du_test;

// The fixture packs several tolerances into one document: the doubled "v" before the version is
// dropped while "-rc.1+7" survives, the unknown key "autre" is ignored, and a platform entry may
// be an object or a two-element array holding the url, then the signature. The space in the first
// url must come back as %20.
TEST(Publication, LitLeDocumentComplet) {
  auto p = lire_publication(json_du_test(R"({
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
  // ASSERT rather than EXPECT, because the next line dereferences the pointer, and plateforme()
  // returns null for an unknown name.
  ASSERT_NE(p->plateforme("linux-x86_64-app"), nullptr);
  EXPECT_EQ(p->plateforme("linux-x86_64-app")->url, "https://h/a%20b.tar.gz");
  EXPECT_EQ(p->plateforme("darwin-x86_64")->signature, "bWFj");
  EXPECT_EQ(p->plateforme("Linux-x86_64-app"), nullptr);  // names are case-sensitive
}

// "name" stands for "version". In the array form, fields are found by position: the version first,
// the url fifth and the signature sixth, with null in the three slots between.
TEST(Publication, AccepteNameEtLaFormeTableau) {
  auto p = lire_publication(json_du_test(R"({"name":"v1.0.0","url":"https://h/x","signature":"s"})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->version.texte(), "1.0.0");
  EXPECT_EQ(p->url, "https://h/x");
  auto t = lire_publication(json_du_test(R"(["1.0.0", null, null, null, "https://h/x", "s"])"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->signature, "s");
}

// Error texts are compared whole. "name" and "version" fill the same field, hence the duplicate
// error. A null "platforms" counts as absent, so the top-level url and signature are required
// again. One incomplete platform rejects the whole document, even when the other is complete.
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
    auto p = lire_publication(json_du_test(texte));
    // error() has a meaning on a failed result alone, so an accepted document ends the test here.
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), erreur);
  }
}

}  // namespace
}  // namespace ls::maj
