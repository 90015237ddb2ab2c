// The reading rules every record follows, and JSON string literals.
#include <gtest/gtest.h>

#include <format>
#include <optional>

#include "socle/json.h"

namespace ls::json {
namespace {

// The defaulted comparison is what lets a test compare a whole record at once.
struct Essai {
  std::string build;
  uint64_t taille = 0;
  bool operator==(const Essai&) const = default;
};

// A record of two members, read the way the launcher's own records are.
Resultat<Essai> lire_essai(std::string_view document) {
  // Each LS_ESSAYER leaves the function with the error when its step fails, so the first failure
  // is the one reported.
  LS_ESSAYER(v, analyser(document));
  // The result follows the order of this list, not that of the document: c[0] is build even when
  // taille comes first in the text.
  LS_ESSAYER(c, champs(v, "Essai", {{"build"}, {"taille"}}));
  // build is read before taille, which is why [12,"b7"] complains about the integer 12 although
  // both values have the wrong type.
  LS_ESSAYER(build, lire_chaine(*c[0]));
  LS_ESSAYER(taille, lire_u64(*c[1]));
  return Essai{build, taille};
}

TEST(Json, ReglesDeLecture) {
  struct Cas {
    std::string document;
    std::optional<Essai> attendu;
    std::string erreur;  // exact text when `attendu` is empty
  };
  // Unknown members are skipped, even repeated, but a declared one may appear only once and its
  // name must match in case. For taille the way the number is written matters: 1.0 and 1e3 are
  // whole yet refused as floating point. 18446744073709551615 is the largest u64; one more no
  // longer fits and is read as floating point, hence the type error.
  const Cas cas[] = {
      {R"({"build":"b7","taille":12})", Essai{"b7", 12}, ""},
      {R"({"taille":12,"build":"b7"})", Essai{"b7", 12}, ""},
      {R"({"autre":[1,{"x":null}],"build":"b7","taille":0,"encore":true})", Essai{"b7", 0}, ""},
      {R"({"inconnu":1,"build":"b7","inconnu":2,"taille":3})", Essai{"b7", 3}, ""},
      {" \t\n{\"build\":\"b7\",\"taille\":1} \r\n\t ", Essai{"b7", 1}, ""},
      {R"({"build":"","taille":18446744073709551615})", Essai{"", 18446744073709551615u}, ""},
      {R"({"build":"\u00e9t\u00e9","taille":1})", Essai{"été", 1}, ""},
      // Members missing or given twice.
      {R"({"taille":12})", std::nullopt, "missing field `build`"},
      {R"({"build":"b7"})", std::nullopt, "missing field `taille`"},
      {R"({})", std::nullopt, "missing field `build`"},
      {R"({"build":"b7","taille":1,"build":"b8"})", std::nullopt, "duplicate field `build`"},
      {R"({"build":"b7","taille":1,"taille":1})", std::nullopt, "duplicate field `taille`"},
      {R"({"Build":"b7","taille":1})", std::nullopt, "missing field `build`"},
      // The array form, values in declared order.
      {R"(["b7",12])", Essai{"b7", 12}, ""},
      {R"([12,"b7"])", std::nullopt, "invalid type: integer `12`, expected a string"},
      {R"(["b7"])", std::nullopt, "invalid length 1, expected struct Essai with 2 elements"},
      {R"(["b7",1,2])", std::nullopt, "invalid length 3, expected struct Essai with 2 elements"},
      // Types.
      {R"({"build":7,"taille":1})", std::nullopt, "invalid type: integer `7`, expected a string"},
      {R"({"build":null,"taille":1})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"build":"b7","taille":"12"})", std::nullopt, "invalid type: string \"12\", expected u64"},
      {R"({"build":"b7","taille":true})", std::nullopt, "invalid type: boolean `true`, expected u64"},
      {R"({"build":"b7","taille":-1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {R"({"build":"b7","taille":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u64"},
      {R"({"build":"b7","taille":1e3})", std::nullopt, "invalid type: floating point `1000`, expected u64"},
      {R"({"build":"b7","taille":1.0})", std::nullopt, "invalid type: floating point `1`, expected u64"},
      {R"({"build":"b7","taille":18446744073709551616})", std::nullopt,
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"("b7")", std::nullopt, "invalid type: string \"b7\", expected struct Essai"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct Essai"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.document);
    auto r = lire_essai(c.document);
    if (c.attendu) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.attendu);
    } else {
      ASSERT_FALSE(r) << r->build;
      EXPECT_EQ(r.error(), c.erreur);
    }
  }
}

TEST(Json, DocumentMalForme) {
  // The parser's own texts; what matters is that each is refused with one.
  struct Cas {
    std::string document;
    std::string extrait;
  };
  // Covers text left after a complete value, text that ends too soon, and invalid syntax: a number
  // with a leading zero, single quotes, and a raw control byte inside a string, which JSON
  // requires to be escaped.
  const Cas cas[] = {
      {R"({"build":"b7","taille":1} x)", "expected end of input"},
      {R"({"build":"b7","taille":1}{})", "expected end of input"},
      {R"({"build":"b7","taille":1},)", "expected end of input"},
      {"", "unexpected end of input"},
      {"   ", "unexpected end of input"},
      {R"({"build":"b7",)", "unexpected end of input"},
      {R"({"build":"b7","taille":01})", "syntax error"},
      {R"({'build':'b7'})", "syntax error"},
      {"{\"build\":\"b\x01\"}", "syntax error"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.document);
    auto r = analyser(c.document);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.extrait), std::string::npos) << r.error();
    // The parsing library puts its own tag in front of its messages; it must not reach the user.
    EXPECT_FALSE(r.error().starts_with("[json.exception")) << r.error();
  }
}

TEST(Json, DocumentTresImbrique) {
  // A hostile server must not be able to crash the launcher with a deep document.
  for (size_t profondeur : {100'000u, 1'000'000u}) {
    SCOPED_TRACE(profondeur);
    // The brackets are balanced, so the document is valid JSON and depth is the only reason to
    // refuse it.
    std::string doc = std::string(profondeur, '[') + std::string(profondeur, ']');
    auto r = analyser(doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "document JSON trop imbriqué (plus de 128 niveaux)");
  }
  // 128 levels are still accepted and 129 are not, as the message says.
  auto ok = analyser(std::string(128, '[') + std::string(128, ']'));
  EXPECT_TRUE(ok) << ok.error();
  auto trop = analyser(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(trop);
  EXPECT_EQ(trop.error(), "document JSON trop imbriqué (plus de 128 niveaux)");
  std::string melange;
  // Each turn opens an object and an array, 400 levels in all, and nothing is closed. The depth
  // error must win over the unexpected end, so the limit applies while reading and not once the
  // text is complete.
  for (int i = 0; i < 200; ++i) melange += "{\"a\":[";
  auto m = analyser(melange);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "document JSON trop imbriqué (plus de 128 niveaux)");
}

TEST(Json, MemoireBorneeParLeBudget) {
  // Two bytes of text per value: the tree would take twenty times the text.
  std::string bombe = "{\"build\":\"b\",\"inconnu\":[0";
  // Gives 500,001 zeros with the first one, in a text of 1,000,027 bytes. They sit in a member
  // that the record does not know, which still costs memory because analyser builds the whole tree
  // before champs picks from it.
  for (int i = 0; i < 500'000; ++i) bombe += ",0";
  bombe += "]}";
  auto r = analyser(bombe);
  ASSERT_FALSE(r);
  // Without a second argument the budget is derived from the length of the text, so the expected
  // message is computed the same way.
  EXPECT_EQ(r.error(),
            std::format("document JSON trop gros en mémoire (plus de {} octets)", budget_memoire(bombe.size())));
  // Long strings count by their size too: a budget below the text refuses it.
  std::string longue = "[\"" + std::string(100'000, 'a') + "\"]";
  // The text is 100,004 bytes long: 200,000 leaves room for it, while 50,000 is less than the
  // string alone.
  EXPECT_TRUE(analyser(longue, 200'000));
  EXPECT_FALSE(analyser(longue, 50'000));
  // The same document with room enough is read whole.
  auto ok = analyser(bombe, 64 * bombe.size());
  ASSERT_TRUE(ok) << ok.error();
  // Index 1 is inconnu, the second member in the text; its count proves that nothing was cut off.
  EXPECT_EQ((*ok->objet())[1].second.tableau()->size(), 500'001u);
}

TEST(Json, ChampsFacultatifsEtAutreNom) {
  auto lire = [](std::string_view document) -> Resultat<std::string> {
    LS_ESSAYER(v, analyser(document));
    // The second value tells whether the field is required, and the third gives another name
    // accepted for it.
    LS_ESSAYER(c, champs(v, "Essai", {{"build"}, {"note", false}, {"sha256", true, "sha"}}));
    std::string sortie = *c[0]->chaine();
    // A missing optional field is a null pointer in c and must be tested before use; the required
    // ones are present once champs has succeeded.
    sortie += c[1] ? "|note=" + *c[1]->chaine() : "|sans note";
    return sortie + "|" + *c[2]->chaine();
  };
  struct Cas {
    std::string document;
    std::string attendu;
  };
  // Messages use the main name even when the document used the other one: sha together with sha256
  // is a duplicate of sha256. In the array form the optional field keeps its place, so the three
  // values are read as build, note and sha256.
  const Cas cas[] = {
      {R"({"build":"b","sha256":"s"})", "b|sans note|s"},
      {R"({"build":"b","note":"n","sha":"s"})", "b|note=n|s"},
      {R"({"build":"b","note":"n","note":"m","sha":"s"})", "duplicate field `note`"},
      {R"({"build":"b","sha":"s","sha256":"t"})", "duplicate field `sha256`"},
      {R"({"build":"b"})", "missing field `sha256`"},
      {R"(["b","n","s"])", "b|note=n|s"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.document);
    auto r = lire(c.document);
    // The value or the error is compared as one string, which lets the table mix successes and
    // refusals in a single column.
    EXPECT_EQ(r ? *r : r.error(), c.attendu);
  }
}

TEST(Json, DoublonsGardesDansLArbre) {
  // A map such as the manifest's file list decides itself what a repeated member means.
  auto v = analyser(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v) << v.error();
  const Membres* m = v->objet();
  ASSERT_NE(m, nullptr);
  // Analysis alone keeps both members named a, in the order of the text; duplicates are only
  // refused by champs.
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].first, "a");
  EXPECT_EQ((*m)[2].first, "a");
  EXPECT_EQ(lire_u64((*m)[2].second), 3u);
}

TEST(Json, Litteral) {
  struct Cas {
    std::string texte;
    std::string attendu;
  };
  const Cas cas[] = {
      {"", R"("")"},
      {"b7", R"("b7")"},
      {"dit \"non\"", R"("dit \"non\"")"},
      {"C:\\jeu", R"("C:\\jeu")"},
      {"a/b", R"("a/b")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"été ✓", "\"été ✓\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"fin\xE2\x82", "\"fin\xEF\xBF\xBD\""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(litteral(c.texte), c.attendu);
    // Whatever went in, what comes out reads back as a JSON string.
    auto relu = analyser(litteral(c.texte));
    ASSERT_TRUE(relu) << relu.error();
    // chaine gives a null pointer for any other type, so this shows that the text read back is a
    // string.
    EXPECT_NE(relu->chaine(), nullptr);
  }
}

}  // namespace
}  // namespace ls::json
