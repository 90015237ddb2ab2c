// RFC 3339 dates.
#include <gtest/gtest.h>

#include "socle/date.h"

namespace ls {
namespace {

TEST(DateRfc3339, LitLesDatesAvecDecalage) {
  // Second 60 is accepted at 23:59, whereas the refusal table below has it fail at 00:00. Digits
  // past the ninth are dropped, not rounded. The minus sign covers the whole offset: -(480 + 30) =
  // -510 minutes.
  auto d = lire_date_rfc3339("2024-02-29T23:59:60.123456789123-08:30");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->annee, 2024);
  EXPECT_EQ(d->mois, 2);
  EXPECT_EQ(d->jour, 29);
  EXPECT_EQ(d->seconde, 60);
  EXPECT_EQ(d->nanosecondes, 123456789u);
  EXPECT_EQ(d->decalage_minutes, -(8 * 60 + 30));
  // Lower-case "t" and "z" are accepted. The fraction is scaled by its place: .52 gives
  // 520,000,000 ns, not 52.
  auto z = lire_date_rfc3339("1985-04-12t23:20:50.52z");
  ASSERT_TRUE(z) << z.error();
  EXPECT_EQ(z->nanosecondes, 520000000u);
  EXPECT_EQ(z->decalage_minutes, 0);
}

TEST(DateRfc3339, RefuseCeQuiNEnEstPasUne) {
  // Whole messages are compared, so rewording one breaks this test. February 29 fails in 2023 but
  // passes above in 2024. A time without an offset is refused, not taken as UTC.
  const std::pair<std::string_view, std::string_view> cas[] = {
      {"2023-02-29T00:00:00Z", "jour hors limites : 29"},
      {"2024-13-01T00:00:00Z", "mois hors limites : 13"},
      {"2024-01-01T24:00:00Z", "heure hors limites : 24"},
      {"2024-01-01T00:00:60Z", "secondes hors limites : 60"},
      {"2024-01-01T00:00:00", "fin inattendue après l'heure"},
      {"2024-01-01 00:00:00Z", "caractère «   » inattendu après la date"},
      {"2024-01-01T00:00:00.Z", "chiffres attendus après le point des secondes"},
      {"2024-01-01T00:00:00+24:00", "heures du décalage hors limites : 24"},
      {"2024-01-01T00:00:00+0100", "caractère « 0 » inattendu après les heures du décalage"},
      {"2024-01-01T00:00:00+01:0", "fin inattendue : les minutes du décalage attendu"},
      {"2024-01-01T00:00:00Zx", "texte en trop après la date : « x »"},
      {"24-01-01T00:00:00Z", "caractère « - » inattendu dans l'année"},
  };
  for (const auto& [texte, raison] : cas) {
    SCOPED_TRACE(texte);
    auto r = lire_date_rfc3339(texte);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), raison);
  }
}

}  // namespace
}  // namespace ls
