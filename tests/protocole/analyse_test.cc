/*
 * Checks how analyser_adresse splits a `jeu` URI into raw path, decoded key and query suffix,
 * whatever the host; a table runs the edge cases and a second test pins the decoded path.
 */
#include "protocole/analyse.h"

#include <gtest/gtest.h>

namespace ls::protocole {
namespace {

struct CasAdresse {
  const char* uri;
  // Still percent-encoded, with every leading slash; "/" when the URI has no path.
  const char* brut;
  // Decoded, without leading slashes: "///" gives "". A malformed escape ("%zz") stays as written,
  // an invalid UTF-8 byte (%FF) becomes U+FFFD, and ".." is not resolved.
  const char* cle;
  // Undecoded and with its "?", so a bare "?" differs from no query. The fragment is excluded:
  // "?b=%20c#frag?d" leaves "?b=%20c".
  const char* suffixe;
};

TEST(AnalyseAdresse, CheminCleEtRequete) {
  const CasAdresse cas[] = {
      {"jeu://localhost/index.html", "/index.html", "index.html", ""},
      {"jeu://localhost/", "/", "", ""},
      {"jeu://localhost", "/", "", ""},
      {"jeu://localhost//index.html", "//index.html", "index.html", ""},
      {"jeu://autrehote/index.html", "/index.html", "index.html", ""},
      {"jeu://localhost/images/a.png?v=3", "/images/a.png", "images/a.png", "?v=3"},
      {"jeu://localhost/a?", "/a", "a", "?"},
      {"jeu://localhost?x=1", "/", "", "?x=1"},
      {"jeu://localhost/a#frag", "/a", "a", ""},
      {"jeu://localhost/a?b=%20c#frag?d", "/a", "a", "?b=%20c"},
      {"jeu://localhost/%69mages/a%20b.png", "/%69mages/a%20b.png", "images/a b.png", ""},
      {"jeu://localhost/api/a%2Fb", "/api/a%2Fb", "api/a/b", ""},
      {"jeu://localhost/%2e%2e/x", "/%2e%2e/x", "../x", ""},
      {"jeu://localhost/100%", "/100%", "100%", ""},
      {"jeu://localhost/%zz%4", "/%zz%4", "%zz%4", ""},
      {"jeu://localhost/%C3%A9t%C3%A9", "/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9", ""},
      {"jeu://localhost/a%FFb", "/a%FFb",
       "a\xEF\xBF\xBD"
       "b",
       ""},
      {"jeu://localhost///", "///", "", ""},
      {"jeu://localhost/a?x=%2F&y", "/a", "a", "?x=%2F&y"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.uri);
    Adresse a = analyser_adresse(c.uri);
    EXPECT_EQ(a.chemin_brut, c.brut);
    EXPECT_EQ(a.cle, c.cle);
    EXPECT_EQ(a.suffixe_requete, c.suffixe);
  }
}

// "%61pi" is decoded to "api" while both slashes remain; only cle drops them.
TEST(AnalyseAdresse, CheminDecodeGardeLesBarresInitiales) {
  Adresse a = analyser_adresse("jeu://localhost//%61pi/x");
  EXPECT_EQ(a.chemin_brut, "//%61pi/x");
  EXPECT_EQ(a.chemin_decode, "//api/x");
  EXPECT_EQ(a.cle, "api/x");
}

}  // namespace
}  // namespace ls::protocole
