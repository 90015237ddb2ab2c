// Semantic versions (semver.org 2.0.0) and the order in which the launcher
// decides whether an offered version is newer than the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "socle/erreur.h"

namespace ls::maj {

struct Semver {
  uint64_t majeur = 0;
  uint64_t mineur = 0;
  uint64_t correctif = 0;
  std::vector<std::string> pre;    // pre-release identifiers ("alpha", "1")
  std::vector<std::string> build;  // build metadata identifiers

  // Normal form: "1.2.3-alpha.1+build.5".
  std::string texte() const;
  // Equal in all five parts, build metadata included.
  bool operator==(const Semver&) const = default;
};

// Reads MAJOR.MINOR.PATCH[-PRE][+BUILD]: numbers and numeric pre-release
// identifiers without leading zeros, identifiers of [0-9A-Za-z-], none empty.
Resultat<Semver> lire_semver(std::string_view texte);

// `texte` without its leading "v" characters ("vv1.2.0" → "1.2.0").
std::string_view sans_v(std::string_view texte);

// Precedence of the standard (numbers, then pre-release), and, where the
// standard sees two versions as equal, their build metadata: a version
// without any ranks lower; identifiers compare one by one, digit-only ones
// below the others, two digit-only ones by value and then by fewer leading
// zeros first, others byte by byte; more identifiers rank higher.
// Two versions compare equal only when they are equal in all five parts.
std::strong_ordering comparer(const Semver& a, const Semver& b);

enum class Retours {
  Refuses,  // only a strictly greater version is an update
  Permis,   // any different version is an update
};

// Whether `offerte` counts as an update over `courante`.
bool est_mise_a_jour(const Semver& offerte, const Semver& courante, Retours retours);

}  // namespace ls::maj
