/*
 * Checks how a Range value and a file size become a pair of inclusive byte offsets, and how blanks
 * are trimmed around the value. Any value that gives no usable range yields nullopt, which the
 * caller answers with the whole file.
 */
#include "protocole/plage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ls::protocole {
namespace {

using Plage = std::optional<std::pair<uint64_t, uint64_t>>;

struct CasPlage {
  std::string valeur;
  uint64_t taille;
  Plage attendu;
};

// Offsets are cut to the file's last byte, and a plus sign before a number is accepted: "-+5" on
// 1000 bytes starts at 1000 - 5 = 995. The largest 64-bit value still parses and is then cut to
// 999.
TEST(PlageOctets, PremierePlageBorneeAuFichier) {
  const CasPlage cas[] = {
      {"bytes=0-99", 1000, std::pair{0, 99}},
      {"bytes=900-", 1000, std::pair{900, 999}},
      {"bytes=-100", 1000, std::pair{900, 999}},
      {"bytes=-5000", 1000, std::pair{0, 999}},
      {"bytes=-1000", 1000, std::pair{0, 999}},
      {"bytes=0-99999", 1000, std::pair{0, 999}},
      {"bytes=0-9,20-29", 1000, std::pair{0, 9}},
      {"bytes= 5-9 ", 1000, std::pair{5, 9}},
      {"bytes=\t5-9\t", 1000, std::pair{5, 9}},
      {"bytes=\xC2\xA0"
       "5-9\xE3\x80\x80",
       1000, std::pair{5, 9}},  // no-break and ideographic spaces
      {"bytes=+5-9", 1000, std::pair{5, 9}},
      {"bytes=5-+9", 1000, std::pair{5, 9}},
      {"bytes=-+5", 1000, std::pair{995, 999}},
      {"bytes=999-999", 1000, std::pair{999, 999}},
      {"bytes=0-0", 1, std::pair{0, 0}},
      {"bytes=0-18446744073709551615", 1000, std::pair{0, 999}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.valeur);
    EXPECT_EQ(plage_octets(c.valeur, c.taille), c.attendu);
  }
}

// One more than the largest 64-bit value is rejected, not wrapped to 0. Blanks count only around
// the range, so "0 -9" fails, and an empty first range does not fall back to the second.
TEST(PlageOctets, SansResultatLeFichierEntierEstEnvoye) {
  const char* cas[] = {
      "bytes=1000-",
      "bytes=9-5",
      "bytes=-0",
      "bytes=-",
      "bytes=x-1",
      "Bytes=0-9",
      "bytes=5",
      "items=0-9",
      " bytes=0-9",
      "bytes=",
      "bytes=-+",
      "bytes=+-9",
      "bytes=--5",
      "bytes=-5-",
      "bytes=1-2-3",
      "bytes=0 -9",
      "bytes=0x1-2",
      "bytes=18446744073709551616-",
      "bytes=-18446744073709551616",
      "bytes=,0-9",
      "",
  };
  for (const char* valeur : cas) {
    SCOPED_TRACE(valeur);
    EXPECT_EQ(plage_octets(valeur, 1000), std::nullopt);
  }
}

TEST(PlageOctets, FichierVideJamaisDePlage) {
  for (const char* valeur : {"bytes=0-0", "bytes=0-", "bytes=-1"}) {
    SCOPED_TRACE(valeur);
    EXPECT_EQ(plage_octets(valeur, 0), std::nullopt);
  }
}

// Multi-byte blanks are removed whole: U+2028 in front, U+0085 behind. A lone C2, the start of an
// unfinished sequence, is left alone.
TEST(PlageOctets, BlancsUnicode) {
  EXPECT_EQ(sans_blancs("\xE2\x80\xA8 a b\xC2\x85\x0B"), "a b");
  EXPECT_EQ(sans_blancs("\xE2\x80\x8B"
                        "a"),
            "\xE2\x80\x8B"
            "a");  // zero width space is not white space
  EXPECT_EQ(sans_blancs("   "), "");
  EXPECT_EQ(sans_blancs("\xC2"), "\xC2");
}

}  // namespace
}  // namespace ls::protocole
