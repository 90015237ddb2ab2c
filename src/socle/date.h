// RFC 3339 dates and times with an offset: the release document's dates and
// the expiry of a signed game publication.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "socle/erreur.h"

namespace ls {

struct DateHeure {
  int annee = 0, mois = 0, jour = 0;
  int heure = 0, minute = 0, seconde = 0;  // seconde 60: a leap second
  uint32_t nanosecondes = 0;
  int decalage_minutes = 0;  // east of UTC; "Z" is 0
  std::string texte;         // as written in the document
};

// Reads "1985-04-12T23:20:50.52Z" or "1996-12-19T16:39:57-08:00" ("T" and
// "Z" in either case). The failure text is the reason alone ("mois hors
// limites : 13"), for the caller to place in its own sentence.
Resultat<DateHeure> lire_date_rfc3339(std::string_view texte);

// The instant the date names, to the millisecond (a leap second counts as
// the first second of the next minute). Milliseconds, not the system clock's
// nanoseconds, which overflow after 2262: a date in year 9999 stays in the future.
using InstantUtc = std::chrono::sys_time<std::chrono::milliseconds>;
InstantUtc instant(const DateHeure& d);

// "2027-01-15T09:30:00Z": the instant in UTC, to the whole second below it.
std::string texte_rfc3339(std::chrono::system_clock::time_point t);

}  // namespace ls
