// Percent-encoding, lossy UTF-8, hexadecimal and decimal numbers.
#include <gtest/gtest.h>

#include "socle/encodage.h"

namespace ls::encodage {
namespace {

TEST(Encodage, Pourcent) {
  struct Cas {
    std::string octets;
    std::string garder;
    std::string attendu;
  };
  // Letters, digits and "-._~" stay as they are, and garder adds more bytes to keep. Encoding
  // works on bytes, so "é" (C3 A9) becomes two escapes. The last input gives its length because a
  // plain C string would stop at the zero byte.
  const Cas cas[] = {
      {"", "", ""},
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b", "", "a%20b"},
      {"été", "", "%C3%A9t%C3%A9"},
      {"1+1", "", "1%2B1"},
      {"#ancre", "", "%23ancre"},
      {"50%", "", "50%25"},
      {"?x=1&y", "", "%3Fx%3D1%26y"},
      {"a/b", "", "a%2Fb"},
      {"a/b", "/", "a/b"},
      {"moi@hote", "", "moi%40hote"},
      {"moi@hote", "@", "moi@hote"},
      {"moi@hote/x y", "@/", "moi@hote/x%20y"},
      {std::string("\x00\x7f\xff", 3), "", "%00%7F%FF"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.octets + " en gardant " + c.garder);
    EXPECT_EQ(pourcent(c.octets, c.garder), c.attendu);
  }
}

// The round trip holds because "%" is itself encoded, so a decoder cannot mistake a literal "%"
// for an escape. Keeping "/@:" changes nothing, as the decoder copies those bytes.
TEST(Encodage, PourcentPuisDepourcentRendChaqueOctet) {
  std::string tous;
  for (int i = 0; i < 256; ++i) tous.push_back(static_cast<char>(i));
  EXPECT_EQ(depourcent(pourcent(tous)), tous);
  EXPECT_EQ(depourcent(pourcent(tous, "/@:")), tous);
}

TEST(Encodage, Depourcent) {
  struct Cas {
    std::string texte;
    std::string attendu;
  };
  // A "%" without two hex digits after it is copied as it is, with no error. In "%%41" the first
  // "%" is followed by "%4", so it is copied and reading resumes at "%41", which gives "A".
  const Cas cas[] = {
      {"", ""},
      {"%2e%2e", ".."},
      {"%2E%2E%2f", "../"},
      {"a%20b", "a b"},
      {"%C3%A9t%C3%A9", "été"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"x%4", "x%4"},
      {"%", "%"},
      {"%%41", "%A"},
      {"%41%", "A%"},
      {"%4g", "%4g"},
      {"+", "+"},        // a path, not a form: "+" stays
      {"%2541", "%41"},  // decoded once only
      {"%00", std::string("\0", 1)},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(depourcent(c.texte), c.attendu);
  }
}

TEST(Encodage, Utf8Lossy) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Cas {
    const char* nom;
    std::string octets;
    std::string attendu;
  };
  // One U+FFFD replaces the longest start of a character that could still have been valid: E2 82
  // before "z" gives one. In E0 80 AF, 80 cannot follow E0, so the three bytes give three.
  // Surrogates work the same way, because after ED the next byte may not exceed 9F.
  const Cas cas[] = {
      {"vide", "", ""},
      {"ascii", "abc", "abc"},
      {"deux, trois et quatre octets", "é€😀", "é€😀"},
      {"bornes valides", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"octet de suite seul", "a\x80z", "a" + R + "z"},
      {"octets interdits", "\xFE\xFF\xC0\xC1\xF5", R + R + R + R + R},
      {"tronquée au milieu", "\xE2\x82z", R + "z"},
      {"tronquée à la fin, 3 octets", "ab\xE2\x82", "ab" + R},
      {"tronquée à la fin, 4 octets", "ab\xF0\x9F\x98", "ab" + R},
      {"tronquée à la fin, 1 octet", "ab\xF0", "ab" + R},
      {"forme trop longue de /", "\xC0\xAF", R + R},
      {"forme trop longue sur 3 octets", "\xE0\x80\xAF", R + R + R},
      {"forme trop longue sur 4 octets", "\xF0\x80\x80\xAF", R + R + R + R},
      {"surrogate haut", "\xED\xA0\x80", R + R + R},
      {"surrogate bas", "\xED\xBF\xBF", R + R + R},
      {"au-delà de U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"début valide suivi d'un autre début", "\xE2\x82\xE2\x82\xAC", R + "€"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(utf8_lossy(c.octets), c.attendu);
    // Ties the two functions together: text is valid exactly when the lossy conversion leaves it
    // unchanged.
    EXPECT_EQ(utf8_valide(c.octets), c.octets == c.attendu);
    EXPECT_TRUE(utf8_valide(utf8_lossy(c.octets)));
  }
}

TEST(Encodage, Hex) {
  // Two lower-case digits per byte, keeping leading zeros: 0x0f must give "0f", not "f".
  const unsigned char octets[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex(octets, 4), "000fa5ff");
  EXPECT_EQ(hex(octets, 0), "");
}

TEST(Encodage, DecimalU64) {
  struct Cas {
    std::string texte;
    std::optional<uint64_t> attendu;
  };
  // The two values just past the maximum overflow at different points: ...616 when its last digit
  // is added, ...620 already when multiplying by ten. Both give nullopt rather than wrapping.
  // Leading zeros do not count towards the length, one "+" is allowed before a digit, and "-0" is
  // refused although its value would fit.
  const Cas cas[] = {
      {"0", 0},
      {"5", 5},
      {"+5", 5},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"+18446744073709551615", UINT64_MAX},
      {"0018446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"18446744073709551620", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    EXPECT_EQ(decimal_u64(c.texte), c.attendu);
  }
}

}  // namespace
}  // namespace ls::encodage
