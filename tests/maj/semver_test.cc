// Semantic versions and the update decision.
#include <gtest/gtest.h>

#include "maj/semver.h"

namespace ls::maj {
namespace {

// Checks how version texts are read, rewritten and ordered, and when an offered version counts as
// an update. The tests run over tables of literal cases. Those that need a parsed version go
// through a helper that turns a read failure into a test failure and goes on with a default
// version, while the refusal test calls the reader directly to see its message.
Semver v(std::string_view texte) {
  auto r = lire_semver(texte);
  // An ASSERT cannot be used in a function that returns a value, so this only records the failure.
  // The error text is read on failure alone.
  EXPECT_TRUE(r) << texte << " : " << (r ? "" : r.error());
  return r ? *r : Semver{};
}

TEST(Semver, LitLesFormesValidesEtLesRecritEnFormeNormale) {
  struct Cas {
    std::string_view texte;
    uint64_t majeur, mineur, correctif;
    std::vector<std::string> pre, build;
  };
  // A build identifier keeps its leading zeros ("007"), which a numeric pre-release identifier may
  // not have. Only the first hyphen opens the pre-release, so "x-y" stays one identifier. The last
  // row is the largest 64-bit number.
  const Cas cas[] = {
      {"0.1.0", 0, 1, 0, {}, {}},
      {"1.2.3-alpha.1", 1, 2, 3, {"alpha", "1"}, {}},
      {"1.2.3+build.007", 1, 2, 3, {}, {"build", "007"}},
      {"1.0.0-x-y.0+--.a", 1, 0, 0, {"x-y", "0"}, {"--", "a"}},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    auto s = v(c.texte);
    EXPECT_EQ(s.majeur, c.majeur);
    EXPECT_EQ(s.mineur, c.mineur);
    EXPECT_EQ(s.correctif, c.correctif);
    EXPECT_EQ(s.pre, c.pre);
    EXPECT_EQ(s.build, c.build);
    EXPECT_EQ(s.texte(), c.texte);
  }
}

TEST(Semver, RefuseLesFormesInvalidesEnDisantPourquoi) {
  // The expected reason is searched for inside the message, so the reader may add context around
  // it. 18446744073709551616 is one above the largest accepted number and must be refused, not
  // wrap to 0.
  const std::pair<std::string_view, std::string_view> cas[] = {
      {"", "version vide"},
      {"0.2", "fin inattendue après le numéro mineur"},
      {"1", "fin inattendue après le numéro majeur"},
      {"01.0.0", "zéro initial dans le numéro majeur"},
      {"1.00.0", "zéro initial dans le numéro mineur"},
      {"1.0.0-01", "zéro initial dans l'identifiant de pré-version « 01 »"},
      {"1.0.0-", "identifiant de pré-version vide"},
      {"1.0.0-a..b", "identifiant de pré-version vide"},
      {"1.0.0+", "identifiant de build vide"},
      {"1.0.0 ", "caractère inattendu «   »"},
      {"1.0.0_a", "caractère inattendu « _ »"},
      {"v1.0.0", "caractère inattendu « v » à la place du numéro majeur"},
      {"18446744073709551616.0.0", "le numéro majeur dépasse 64 bits"},
      {"1.0.x", "caractère inattendu « x » à la place du numéro de correctif"},
  };
  for (const auto& [texte, raison] : cas) {
    SCOPED_TRACE(texte);
    auto r = lire_semver(texte);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(raison), std::string::npos) << r.error();
  }
}

// The removal repeats until no lowercase v is left in front. An uppercase V is kept.
TEST(Semver, SansVRetireTousLesVInitiaux) {
  EXPECT_EQ(sans_v("v0.2.0"), "0.2.0");
  EXPECT_EQ(sans_v("vv0.2.0"), "0.2.0");
  EXPECT_EQ(sans_v("0.2.0"), "0.2.0");
  EXPECT_EQ(sans_v("V0.2.0"), "V0.2.0");
}

TEST(Semver, DecisionDeMiseAJour) {
  struct Cas {
    std::string_view offerte, courante;
    bool nouvelle;    // downgrades refused
    bool differente;  // downgrades allowed
  };
  // Build metadata takes part in the order here, although SemVer precedence ignores it. The last
  // row exceeds 64 bits and differs in its final digit, so numeric identifiers cannot be compared
  // through a uint64_t.
  const Cas cas[] = {
      {"0.1.0", "0.1.0", false, false},
      {"0.2.0", "0.1.0", true, true},
      {"0.0.9", "0.1.0", false, true},
      {"0.1.1", "0.1.0", true, true},
      {"1.0.0", "0.9.9", true, true},
      {"0.10.0", "0.9.0", true, true},  // numbers, not text
      {"0.1.0-beta", "0.1.0", false, true},
      {"0.1.0", "0.1.0-beta", true, true},
      {"0.1.0+1", "0.1.0", true, true},
      {"0.1.0", "0.1.0+1", false, true},
      {"0.1.0+2", "0.1.0+1", true, true},
      {"0.1.0+10", "0.1.0+9", true, true},  // digit-only build identifiers by value
      {"0.1.0+01", "0.1.0+1", true, true},  // same value: more leading zeros ranks higher
      {"0.1.0+1", "0.1.0+01", false, true},
      {"0.1.0+a", "0.1.0+1", true, true},  // letters rank above digits
      {"0.1.0+1", "0.1.0+a", false, true},
      {"0.1.0+ab", "0.1.0+a", true, true},     // a proper prefix ranks lower
      {"0.1.0+B", "0.1.0+a", false, true},     // byte order: "B" < "a"
      {"0.1.0+a.1", "0.1.0+a", true, true},    // more identifiers rank higher
      {"0.1.0-beta+9", "0.1.0", false, true},  // pre-release decides before build metadata
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", false, true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true, true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true, true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true, true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true, true},
      {"1.0.0-alpha", "1.0.0-Beta", true, true},  // ASCII: "B" < "a"
      {"1.0.0-99999999999999999999999", "1.0.0-99999999999999999999998", true, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.offerte) + " contre " + std::string(c.courante));
    EXPECT_EQ(est_mise_a_jour(v(c.offerte), v(c.courante), Retours::Refuses), c.nouvelle);
    EXPECT_EQ(est_mise_a_jour(v(c.offerte), v(c.courante), Retours::Permis), c.differente);
  }
}

TEST(Semver, LOrdreEstTotalEtAntisymetrique) {
  // The list must stay strictly ascending, because the position of an entry is its expected rank.
  // Insert a new version at its place, not at the end.
  const char* suite[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.0.0+1",       "1.0.0+01",         "1.0.0+2",    "1.0.0+a",      "1.0.0+a.0",     "1.0.1"};
  for (size_t i = 0; i < std::size(suite); ++i) {
    for (size_t j = 0; j < std::size(suite); ++j) {
      SCOPED_TRACE(std::string(suite[i]) + " / " + suite[j]);
      // Comparing the indexes gives the expected order: equal on the diagonal, and opposite
      // results when i and j swap. The 14 entries make 196 ordered pairs.
      EXPECT_EQ(comparer(v(suite[i]), v(suite[j])), i <=> j);
    }
  }
}

}  // namespace
}  // namespace ls::maj
