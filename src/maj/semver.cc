/*
 * Parses version texts strictly, writes them back and ranks them to decide whether an offered
 * version is an update. Lecteur consumes the text from left to right and reports the first thing
 * that does not fit. Comparison goes through the three numbers, then the pre-release, then the
 * build metadata, and the first difference decides. Identifiers stay as text throughout, so their
 * length and leading zeros survive until they are compared.
 */
#include "maj/semver.h"

#include <algorithm>
#include <format>

namespace ls::maj {

namespace {

// The empty text is refused explicitly, since all_of is true on an empty range.
bool chiffres(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool caractere_identifiant(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Compares two digit-only texts by numeric value, whatever their length.
std::strong_ordering valeur(std::string_view a, std::string_view b) {
  // Leaves at least one digit, so "000" becomes "0" and not an empty text.
  auto sans_zeros = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  a = sans_zeros(a);
  b = sans_zeros(b);
  // Without leading zeros the longer number is the larger ("10" above "9"), and at equal length
  // byte order is numeric order. Nothing is converted, so identifiers too long for 64 bits still
  // compare correctly.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// `reste_` is the part still to be read, while `texte_` stays whole for the error messages. Both
// are views, so the caller's text must outlive the reader. Reading uses up `reste_`, so one object
// serves for one call of lire.
class Lecteur {
 public:
  explicit Lecteur(std::string_view texte) : texte_(texte), reste_(texte) {}

  Resultat<Semver> lire() {
    if (texte_.empty()) return echec("version vide : une version a la forme MAJEUR.MINEUR.CORRECTIF");
    Semver v;
    LS_ESSAYER(majeur, nombre("majeur"));
    LS_VERIFIER(point("majeur"));
    LS_ESSAYER(mineur, nombre("mineur"));
    LS_VERIFIER(point("mineur"));
    LS_ESSAYER(correctif, nombre("de correctif"));
    v.majeur = majeur;
    v.mineur = mineur;
    v.correctif = correctif;
    // The pre-release has to be tried before the build part: after a "+", a "-" is an ordinary
    // identifier character, so "1.0.0+a-b" has the build "a-b" and no pre-release.
    if (reste_.starts_with('-')) {
      reste_.remove_prefix(1);
      LS_ESSAYER(pre, identifiants("de pré-version", Zeros::Refuses));
      v.pre = std::move(pre);
    }
    if (reste_.starts_with('+')) {
      reste_.remove_prefix(1);
      LS_ESSAYER(build, identifiants("de build", Zeros::Permis));
      v.build = std::move(build);
    }
    if (!reste_.empty()) return erreur(std::format("caractère inattendu « {} »", reste_.front()));
    return v;
  }

 private:
  enum class Zeros { Refuses, Permis };
  std::string_view texte_;
  std::string_view reste_;

  std::unexpected<std::string> erreur(std::string_view raison) const {
    return echec(std::format("version « {} » invalide : {}", texte_, raison));
  }

  Resultat<uint64_t> nombre(std::string_view nom) {
    size_t n = 0;
    while (n < reste_.size() && reste_[n] >= '0' && reste_[n] <= '9') ++n;
    if (n == 0) {
      if (reste_.empty()) return erreur(std::format("le numéro {} manque", nom));
      return erreur(std::format("caractère inattendu « {} » à la place du numéro {}", reste_.front(), nom));
    }
    std::string_view chiffres_lus = reste_.substr(0, n);
    // A lone "0" is a valid number; "01" is not.
    if (n > 1 && chiffres_lus.front() == '0') return erreur(std::format("zéro initial dans le numéro {}", nom));
    uint64_t v = 0;
    for (char c : chiffres_lus) {
      auto d = static_cast<uint64_t>(c - '0');
      // Tested before multiplying, because unsigned arithmetic would wrap silently. With v =
      // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes; 6 lowers the
      // limit to 1844674407370955160 and is refused.
      if (v > (UINT64_MAX - d) / 10) return erreur(std::format("le numéro {} dépasse 64 bits", nom));
      v = v * 10 + d;
    }
    reste_.remove_prefix(n);
    return v;
  }

  Resultat<void> point(std::string_view apres) {
    if (reste_.starts_with('.')) {
      reste_.remove_prefix(1);
      return {};
    }
    if (reste_.empty()) return erreur(std::format("fin inattendue après le numéro {}", apres));
    return erreur(std::format("caractère inattendu « {} » après le numéro {}", reste_.front(), apres));
  }

  Resultat<std::vector<std::string>> identifiants(std::string_view nom, Zeros zeros) {
    std::vector<std::string> liste;
    while (true) {
      size_t n = 0;
      while (n < reste_.size() && caractere_identifiant(reste_[n])) ++n;
      std::string_view id = reste_.substr(0, n);
      // Also reached after a trailing or doubled dot, as in "1.0.0-a." or "1.0.0-a..b".
      if (id.empty()) return erreur(std::format("identifiant {} vide", nom));
      // Only digit-only identifiers are concerned: "0" and "01a" pass where "01" is refused.
      if (zeros == Zeros::Refuses && chiffres(id) && id.size() > 1 && id.front() == '0') {
        return erreur(std::format("zéro initial dans l'identifiant {} « {} »", nom, id));
      }
      liste.emplace_back(id);
      reste_.remove_prefix(n);
      // Without a dot the list is complete; whatever follows, such as a "+", is left for lire to
      // judge.
      if (!reste_.starts_with('.')) return liste;
      reste_.remove_prefix(1);
    }
  }
};

// Identifiers one by one: digit-only ones by value and below the others,
// the others byte by byte; with more identifiers ranking higher when all
// shared ones are equal. Build metadata also orders equal values by their
// leading zeros ("1" below "01"), which pre-release precedence ignores.
enum class Regle { PreVersion, Build };

std::strong_ordering comparer_identifiants(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                           Regle regle) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    bool na = chiffres(a[i]), nb = chiffres(b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (na && nb) {
      o = valeur(a[i], b[i]);
      if (o == 0 && regle == Regle::Build) o = a[i].size() <=> b[i].size();
    } else if (na != nb) {
      o = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      // Byte order puts capitals before small letters, so "RC" ranks below "beta".
      o = a[i].compare(b[i]) <=> 0;
    }
    if (o != 0) return o;
  }
  // Reached when all shared identifiers are equal: "alpha" ranks below "alpha.1".
  return a.size() <=> b.size();
}

std::strong_ordering comparer_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The operands are swapped on purpose: with `a` empty and one identifier in `b`, 1 <=> 0 makes
  // `a` the greater. Two empty lists are equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // no pre-release ranks above any
  return comparer_identifiants(a, b, Regle::PreVersion);
}

// Also covers "no build metadata ranks below some".
std::strong_ordering comparer_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return comparer_identifiants(a, b, Regle::Build);
}

}  // namespace

// Gives back exactly the text that lire_semver accepted, since its numbers carry no leading zeros
// and the identifiers are kept as written.
std::string Semver::texte() const {
  std::string s = std::format("{}.{}.{}", majeur, mineur, correctif);
  for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

Resultat<Semver> lire_semver(std::string_view texte) { return Lecteur(texte).lire(); }

// Removes every leading "v" but no capital "V", which lire_semver then refuses; "v" alone becomes
// empty and is refused too.
std::string_view sans_v(std::string_view texte) {
  while (texte.starts_with('v')) texte.remove_prefix(1);
  return texte;
}

std::strong_ordering comparer(const Semver& a, const Semver& b) {
  if (auto o = a.majeur <=> b.majeur; o != 0) return o;
  if (auto o = a.mineur <=> b.mineur; o != 0) return o;
  if (auto o = a.correctif <=> b.correctif; o != 0) return o;
  if (auto o = comparer_pre(a.pre, b.pre); o != 0) return o;
  return comparer_build(a.build, b.build);
}

bool est_mise_a_jour(const Semver& offerte, const Semver& courante, Retours retours) {
  // When going back is permitted, any version that differs counts, older ones included. Otherwise
  // the offer must rank strictly higher, and build metadata is enough for that: 1.0.0+2 updates
  // 1.0.0+1.
  if (retours == Retours::Permis) return !(offerte == courante);
  return comparer(offerte, courante) == std::strong_ordering::greater;
}

}  // namespace ls::maj
