/*
 * Reads RFC 3339 dates strictly and converts between calendar fields and UTC instants.
 * `lire_date_rfc3339` moves a `Lecteur` through the text from left to right, then checks the
 * ranges once the whole text has been consumed. The fields keep the local time as written together
 * with its offset; `instant` is where the offset is applied.
 */
#include "socle/date.h"

#include <format>

namespace ls {

namespace {

// A cursor over the text: a successful read removes what it read from the front, and a failed one
// consumes nothing. It holds only a view, so the text must outlive it.
class Lecteur {
 public:
  explicit Lecteur(std::string_view t) : reste_(t) {}

  // Exactly `n` digits.
  Resultat<int> chiffres(size_t n, std::string_view nom) {
    if (reste_.size() < n) return echec(std::format("fin inattendue : {} attendu", nom));
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = reste_[i];
      if (c < '0' || c > '9') return echec(std::format("caractère « {} » inattendu dans {}", c, nom));
      v = v * 10 + (c - '0');
    }
    reste_.remove_prefix(n);
    return v;
  }

  Resultat<void> separateur(std::string_view permis, std::string_view apres) {
    if (reste_.empty()) return echec(std::format("fin inattendue après {}", apres));
    if (permis.find(reste_.front()) == std::string_view::npos) {
      return echec(std::format("caractère « {} » inattendu après {}", reste_.front(), apres));
    }
    // Remembered so that the caller can tell which of several permitted characters was found, such
    // as "Z" or a sign.
    dernier_ = reste_.front();
    reste_.remove_prefix(1);
    return {};
  }

  bool suit(char c) const { return !reste_.empty() && reste_.front() == c; }
  std::string_view& reste() { return reste_; }
  char dernier() const { return dernier_; }

 private:
  std::string_view reste_;
  char dernier_ = 0;
};

// 2000 is a leap year and 1900 is not.
bool bissextile(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

// `mois` must already be within 1 to 12, since it indexes the table.
int jours_du_mois(int annee, int mois) {
  static constexpr int kJours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mois == 2 && bissextile(annee) ? 29 : kJours[mois - 1];
}

}  // namespace

Resultat<DateHeure> lire_date_rfc3339(std::string_view texte) {
  DateHeure d;
  d.texte = std::string(texte);
  Lecteur l(texte);
  LS_ESSAYER(annee, l.chiffres(4, "l'année"));
  LS_VERIFIER(l.separateur("-", "l'année"));
  LS_ESSAYER(mois, l.chiffres(2, "le mois"));
  LS_VERIFIER(l.separateur("-", "le mois"));
  LS_ESSAYER(jour, l.chiffres(2, "le jour"));
  LS_VERIFIER(l.separateur("Tt", "la date"));
  LS_ESSAYER(heure, l.chiffres(2, "l'heure"));
  LS_VERIFIER(l.separateur(":", "l'heure"));
  LS_ESSAYER(minute, l.chiffres(2, "les minutes"));
  LS_VERIFIER(l.separateur(":", "les minutes"));
  LS_ESSAYER(seconde, l.chiffres(2, "les secondes"));
  if (l.suit('.')) {
    l.reste().remove_prefix(1);
    size_t n = 0;
    uint64_t nanos = 0;
    while (!l.reste().empty() && l.reste().front() >= '0' && l.reste().front() <= '9') {
      // Digits beyond the nanosecond are read and dropped.
      if (n < 9) nanos = nanos * 10 + static_cast<uint64_t>(l.reste().front() - '0');
      ++n;
      l.reste().remove_prefix(1);
    }
    if (n == 0) return echec("chiffres attendus après le point des secondes");
    // Scales a short fraction up to nanoseconds: ".25" gives 25 with two digits read, and seven
    // multiplications make it 250000000. With nine digits or more the loop does not run.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
    d.nanosecondes = static_cast<uint32_t>(nanos);
  }
  LS_VERIFIER(l.separateur("Zz+-", "l'heure"));
  if (char signe = l.dernier(); signe == '+' || signe == '-') {
    LS_ESSAYER(dh, l.chiffres(2, "le décalage horaire"));
    LS_VERIFIER(l.separateur(":", "les heures du décalage"));
    LS_ESSAYER(dm, l.chiffres(2, "les minutes du décalage"));
    if (dh > 23) return echec(std::format("heures du décalage hors limites : {}", dh));
    if (dm > 59) return echec(std::format("minutes du décalage hors limites : {}", dm));
    // The sign covers hours and minutes together, so "-05:30" becomes -330.
    d.decalage_minutes = (signe == '-' ? -1 : 1) * (dh * 60 + dm);
  }
  if (!l.reste().empty()) return echec(std::format("texte en trop après la date : « {} »", l.reste()));

  // The month has to be checked before the day, whose limit is looked up by month.
  if (mois < 1 || mois > 12) return echec(std::format("mois hors limites : {}", mois));
  if (jour < 1 || jour > jours_du_mois(annee, mois)) return echec(std::format("jour hors limites : {}", jour));
  if (heure > 23) return echec(std::format("heure hors limites : {}", heure));
  if (minute > 59) return echec(std::format("minutes hors limites : {}", minute));
  // A leap second always falls on the last minute of an hour.
  if (seconde > 60 || (seconde == 60 && minute != 59)) {
    return echec(std::format("secondes hors limites : {}", seconde));
  }
  d.annee = annee;
  d.mois = mois;
  d.jour = jour;
  d.heure = heure;
  d.minute = minute;
  d.seconde = seconde;
  return d;
}

// Subtracts the offset to reach UTC: 12:00 at +02:00 becomes 10:00. Fractions are cut to whole
// milliseconds, not rounded. Because the time is added as durations, a leap second such as
// 23:59:60 lands on 00:00:00 of the next day.
InstantUtc instant(const DateHeure& d) {
  using namespace std::chrono;
  auto jour = sys_days{year{d.annee} / month{static_cast<unsigned>(d.mois)} / day{static_cast<unsigned>(d.jour)}};
  return InstantUtc{jour} + hours{d.heure} + minutes{d.minute} + seconds{d.seconde} +
         duration_cast<milliseconds>(nanoseconds{d.nanosecondes}) - minutes{d.decalage_minutes};
}

std::string texte_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // `floor` rounds toward the past, so instants before 1970 work too: one second before the epoch
  // falls on the previous day at 23:59:59. Fractions of a second are dropped.
  auto jours = floor<days>(t);
  year_month_day date{jours};
  hh_mm_ss heure{floor<seconds>(t - jours)};
  return std::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), heure.hours().count(),
                     heure.minutes().count(), heure.seconds().count());
}

}  // namespace ls
