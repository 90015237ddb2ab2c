// Reading the feed's and the archives' absolute URLs.
#include <gtest/gtest.h>

#include "maj/url.h"

namespace ls::maj {
namespace {

// Checks that absolute addresses are read into one normal form and that unusable ones are refused
// with an exact message. Both tests run a table of texts through the same reader and compare the
// whole result, so a change of wording or of escaping shows up here.
TEST(Url, EcritLesAdressesEnFormeNormale) {
  // Default ports disappear (443 for https, 80 for http) and others stay. Braces are escaped in
  // the path but kept in the query, so a {{target}} in the path comes out as %7B%7Btarget%7D%7D.
  // Non-ASCII text is escaped byte by byte in UTF-8.
  const std::pair<std::string_view, std::string_view> cas[] = {
      {"https://maj.example.fr/v2/launcher/latest.json", "https://maj.example.fr/v2/launcher/latest.json"},
      {"HTTPS://Maj.Example.FR", "https://maj.example.fr/"},
      {"https://h:443/x", "https://h/x"},
      {"http://h:80/x", "http://h/x"},
      {"http://h:8080/x", "http://h:8080/x"},
      {"https://h/{{target}}/x?v={{current_version}}#f g",
       "https://h/%7B%7Btarget%7D%7D/x?v={{current_version}}#f%20g"},
      {"https://h/a b\"<>`", "https://h/a%20b%22%3C%3E%60"},
      {"https://h/é", "https://h/%C3%A9"},
      {"  https://h/x\t\n ", "https://h/x"},
      {"https://u:p@h/", "https://u:p@h/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
  };
  for (const auto& [texte, attendu] : cas) {
    SCOPED_TRACE(texte);
    auto r = lire_url(texte);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->texte, attendu);
  }
}

TEST(Url, RefuseLesAdressesInutilisables) {
  // An empty host and a missing one have separate messages. A port above 65535 and a port that is
  // not a number share one.
  const std::pair<std::string_view, std::string_view> cas[] = {
      {"/v2/latest.json", "adresse relative sans base : « /v2/latest.json »"},
      {"", "adresse relative sans base : «  »"},
      {"https:///x", "hôte vide dans l'adresse « https:///x »"},
      {"https:h/x", "hôte absent dans l'adresse « https:h/x »"},
      {"https://h:99999/", "numéro de port invalide dans l'adresse « https://h:99999/ »"},
      {"https://h:8a/", "numéro de port invalide dans l'adresse « https://h:8a/ »"},
      {"https://h é/", "caractère interdit dans l'hôte de l'adresse « https://h é/ »"},
      {"https://[::1/", "adresse IPv6 invalide dans « https://[::1/ »"},
  };
  for (const auto& [texte, erreur] : cas) {
    SCOPED_TRACE(texte);
    auto r = lire_url(texte);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), erreur);
  }
}

}  // namespace
}  // namespace ls::maj
