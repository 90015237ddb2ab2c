// RFC 3339 dates of the release document.
#include "commun.h"
#include "socle/date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto texte = ls::fuzz::texte(octets, taille);
  auto d = ls::lire_date_rfc3339(texte);
  if (!d) {
    LS_EXIGER(!d.error().empty());
    return 0;
  }
  LS_EXIGER(d->texte == texte);
  LS_EXIGER(d->annee >= 0 && d->annee <= 9999);
  LS_EXIGER(d->mois >= 1 && d->mois <= 12 && d->jour >= 1 && d->jour <= 31);
  LS_EXIGER(d->heure <= 23 && d->minute <= 59 && d->seconde <= 60);
  LS_EXIGER(d->nanosecondes < 1'000'000'000u);
  LS_EXIGER(d->decalage_minutes > -24 * 60 && d->decalage_minutes < 24 * 60);
  // Any year up to 9999 is an instant without overflow (the sanitizer would stop the run).
  (void)ls::instant(*d);
  return 0;
}
