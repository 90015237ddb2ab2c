// The three server records and the installed-build record, read by the shared rules.
#include <gtest/gtest.h>

#include <format>

#include "installation/installe.h"
#include "installation/lire_version.h"
#include "installation/manifeste.h"
#include "installation/banc.h"

namespace ls {
namespace {

// Feeds JSON texts to the parsers of the version, the manifest and the installed-build record, and
// compares the values read or the exact error messages. Most tests walk a table of cases, each
// holding a text and its expected outcome, with the case shown in the trace on failure. The last
// two go through the disk, reading installe.json in various broken states, then writing it and
// reading it back. The digest here serves only to recognise which of two entries for the same path
// was kept.
constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Both records have the same shape, so each text goes to both parsers. A record is accepted as an
// object or as an array of its fields in order; unknown members are skipped, while a repeated,
// missing or mistyped build is an error.
TEST(Documents, VersionEtInstalleLisentUnBuild) {
  struct Cas {
    std::string_view texte;
    std::string attendu;  // the build, or the error text
    bool lu;
  } cas[] = {
      {R"({"build":"b7"})", "b7", true},
      {" {\n \"build\" : \"b7\" \n}\n", "b7", true},
      {R"({"autre":1,"build":"b7","x":[1,{}]})", "b7", true},
      {R"(["b7"])", "b7", true},
      {R"({"build":"b7","build":"b8"})", "duplicate field `build`", false},
      {R"({})", "missing field `build`", false},
      {R"({"Build":"b7"})", "missing field `build`", false},
      {R"({"build":7})", "invalid type: integer `7`, expected a string", false},
      {R"({"build":null})", "invalid type: null, expected a string", false},
      {R"([])", "invalid length 0, expected struct Version with 1 elements", false},
      {R"(["b7","b8"])", "invalid length 2, expected struct Version with 1 elements", false},
      {R"("b7")", "invalid type: string \"b7\", expected struct Version", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    auto v = analyser_version(c.texte);
    auto i = analyser_installe(c.texte);
    // These assertions must come first: below, the value or the error is read according to c.lu,
    // and reading the wrong one would be invalid.
    ASSERT_EQ(v.has_value(), c.lu);
    ASSERT_EQ(i.has_value(), c.lu);
    if (c.lu) {
      EXPECT_EQ(v->build, c.attendu);
      EXPECT_EQ(i->build, c.attendu);
    } else {
      EXPECT_EQ(v.error(), c.attendu);
      std::string pour_installe = c.attendu;
      // The messages differ only in the type they name, so "expected struct Version" becomes
      // "expected struct Installe". 7 is the length of the word replaced; messages without it,
      // such as the missing field, stay the same for both.
      if (auto p = pour_installe.find("Version"); p != std::string::npos) pour_installe.replace(p, 7, "Installe");
      EXPECT_EQ(i.error(), pour_installe);
    }
  }
}

// A valid first value is not enough for the version parser: anything but blanks after it refuses
// the text, and so does a text with no value at all.
TEST(Documents, UnDocumentSuiviDAutreChoseEstRefuse) {
  for (std::string_view texte : {R"({"build":"b7"} x)", R"({"build":"b7"}{})", R"({"build":"b7"},)", "", "  "}) {
    SCOPED_TRACE(texte);
    EXPECT_FALSE(analyser_version(texte).has_value());
    EXPECT_FALSE(analyser_manifeste(texte).has_value());
  }
}

// The form of the number counts as well as its value: 1.0 and 1e3 are whole but refused as
// floating point. 2^64 no longer fits the integer type, is read as floating point, and is refused
// for that reason rather than rounded or wrapped.
TEST(Documents, LaTailleEstUnEntierNonSigneDe64Bits) {
  struct Cas {
    std::string taille;
    // Empty when the text must be refused, which keeps an accepted 0 distinct from an error.
    std::optional<uint64_t> lue;
    std::string erreur;
  } cas[] = {
      {"0", 0, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"-1", {}, "invalid value: integer `-1`, expected u64"},
      {"1.5", {}, "invalid type: floating point `1.5`, expected u64"},
      {"1e3", {}, "invalid type: floating point `1000`, expected u64"},
      {"1.0", {}, "invalid type: floating point `1`, expected u64"},
      {"18446744073709551616", {}, "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"\"12\"", {}, "invalid type: string \"12\", expected u64"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.taille);
    // The case is spliced in unquoted, as a raw JSON token, so the last one brings its own quotes
    // to become a string.
    auto m = analyser_manifeste(R"({"build":"b1","fichiers":{"a":{"taille":)" + c.taille + R"(,"sha256":"x"}}})");
    // Tests whether a value is present, not whether it is nonzero, so the 0 case takes this
    // branch.
    if (c.lue) {
      ASSERT_TRUE(m.has_value()) << m.error();
      EXPECT_EQ(m->fichiers.at("a").taille, *c.lue);
    } else {
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error(), c.erreur);
    }
  }
}

// The manifest and its entries may also be arrays read by position, but fichiers itself must be a
// map. The parser takes any string as a digest: "x" passes here.
TEST(Documents, ManifesteAvecSesFormesEtSesErreurs) {
  struct Cas {
    std::string texte;
    std::string erreur;  // empty: read
  } cas[] = {
      {R"({"fichiers":{},"build":"b1"})", ""},
      {R"(["b1",{}])", ""},
      {R"({"build":"b1","fichiers":{"a":[3,"x"]}})", ""},
      {R"({"build":"b1","fichiers":{"a":{"sha256":"x","taille":3,"autre":true}}})", ""},
      {R"({"build":"b1"})", "missing field `fichiers`"},
      {R"({"fichiers":{}})", "missing field `build`"},
      {R"({"build":"b1","fichiers":{},"fichiers":{}})", "duplicate field `fichiers`"},
      {R"({"build":"b1","fichiers":[]})", "invalid type: sequence, expected a map"},
      {R"({"build":"b1","fichiers":{"a":{"taille":3}}})", "missing field `sha256`"},
      {R"({"build":"b1","fichiers":{"a":{"taille":3,"taille":3,"sha256":"x"}}})", "duplicate field `taille`"},
      {R"({"build":"b1","fichiers":{"a":{"taille":3,"sha256":5}}})", "invalid type: integer `5`, expected a string"},
      {R"({"build":"b1","fichiers":{"a":"x"}})", "invalid type: string \"x\", expected struct Entree"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    auto m = analyser_manifeste(c.texte);
    if (c.erreur.empty()) {
      EXPECT_TRUE(m.has_value()) << m.error();
    } else {
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error(), c.erreur);
    }
  }
}

TEST(Documents, UnGrandManifesteReelPasseUneBombeDeMemoireNon) {
  // A hundred thousand files, as a large game has them: read within the budget.
  std::string texte = R"({"build":"b1","fichiers":{)";
  for (int i = 0; i < 100'000; ++i) {
    if (i) texte += ',';
    // The texture number differs for each i, so no path repeats and the count below must be exact.
    // The files spread over 500 folders, and the digest is just i in hexadecimal, padded to 64
    // digits.
    texte += std::format(R"("assets/niveau-{:03}/texture-{:06}.webp":{{"taille":{},"sha256":"{:064x}"}})", i % 500, i,
                         1000 + i, i);
  }
  // This is plain text, not a format string, so both braces are real: one closes fichiers, the
  // other the document.
  texte += "}}";
  auto m = analyser_manifeste(texte);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->fichiers.size(), 100'000u);
  // The same size of text spent on an unknown member made of tiny values.
  std::string bombe = R"({"build":"b1","fichiers":{},"x":[0)";
  while (bombe.size() < texte.size()) bombe += ",0";
  // The text now matches the manifest above at about 13 MB, but at two characters a value it holds
  // more than six million of them. The limit therefore has to follow the memory the values take,
  // not the length of the text.
  bombe += "]}";
  auto b = analyser_manifeste(bombe);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().find("trop gros en mémoire"), std::string::npos) << b.error();
}

// A path repeated inside fichiers is not an error, unlike a repeated field of the document: the
// later entry replaces the earlier one.
TEST(Documents, UnCheminRepeteGardeSaDerniereEntreeEtLOrdreEstCeluiDesOctets) {
  std::string texte = std::string(R"({"build":"b1","fichiers":{)") +
                      R"("z":{"taille":1,"sha256":"z"},)"
                      R"("é":{"taille":2,"sha256":"e"},)"
                      R"("a/b":{"taille":3,"sha256":"ab"},)"
                      R"("a":{"taille":4,"sha256":"a"},)"
                      R"("B":{"taille":5,"sha256":"B"},)"
                      R"("a":{"taille":6,"sha256":")" +
                      std::string(kSha) + R"("}}})";
  auto m = analyser_manifeste(texte);
  ASSERT_TRUE(m.has_value()) << m.error();
  std::vector<std::string> ordre;
  for (const auto& [chemin, entree] : m->fichiers) ordre.push_back(chemin);
  // "é" is 0xC3 0xA9: after every ASCII byte, whatever the signedness of char.
  EXPECT_EQ(ordre, (std::vector<std::string>{"B", "a", "a/b", "z", "é"}));
  // 6 comes from the last "a" in the text; the first one said 4.
  EXPECT_EQ(m->fichiers.at("a").taille, 6u);
  EXPECT_EQ(m->fichiers.at("a").sha256, kSha);
  EXPECT_TRUE(analyser_manifeste(R"({"build":"b1","fichiers":{}})")->fichiers.empty());
}

// Absent, unreadable and malformed records all end the same way, with no value.
TEST(Documents, InstalleIllisibleNeDonneRien) {
  test::DossierTemp d;
  auto racine = d.chemin();
  EXPECT_FALSE(lire_installe(racine).has_value());  // absent
  struct Cas {
    std::string_view nom;
    std::string contenu;
  } cas[] = {
      {"vide", ""},
      {"pas du JSON", "b7"},
      {"pas de l'UTF-8", "{\"build\":\"b\xff\"}"},
      {"build manquant", R"({"version":"b7"})"},
      {"suivi de texte", R"({"build":"b7"}x)"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::ecrire_fichier(racine / "installe.json", c.contenu);
    EXPECT_FALSE(lire_installe(racine).has_value());
  }
  // A good record in the same place is read, so the refusals above come from the contents and not
  // from the path.
  test::ecrire_fichier(racine / "installe.json", "{ \"build\" : \"b7\" }\n");
  ASSERT_TRUE(lire_installe(racine).has_value());
  EXPECT_EQ(lire_installe(racine)->build, "b7");
  // The file has to go before a folder can take its name; a folder there counts as no record.
  std::filesystem::remove(racine / "installe.json");
  std::filesystem::create_directory(racine / "installe.json");
  EXPECT_FALSE(lire_installe(racine).has_value());
}

TEST(Documents, InstalleEstEcritSansBlancNiFinDeLigne) {
  test::DossierTemp d;
  // Longer than the new record, so a write that did not replace the whole file would leave a tail
  // behind.
  test::ecrire_fichier(d.chemin() / "installe.json", "un ancien contenu bien plus long que le nouveau");
  ASSERT_TRUE(ecrire_installe(d.chemin(), "b7 \"final\"").has_value());
  EXPECT_EQ(test::lire_fichier(d.chemin() / "installe.json"), R"({"build":"b7 \"final\""})");
  // The quotes escaped on writing come back as they were, so a build name survives the round trip
  // unchanged.
  EXPECT_EQ(lire_installe(d.chemin())->build, "b7 \"final\"");
}

}  // namespace
}  // namespace ls
