// Semantic versions of the feed, and the order that decides an update.
#include "commun.h"
#include "maj/semver.h"

namespace {

using namespace ls::maj;

std::strong_ordering inverse(std::strong_ordering o) { return 0 <=> o; }

}  // namespace

// Two versions, one a line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto texte = ls::fuzz::texte(octets, taille);
  size_t ligne = texte.find('\n');
  auto premiere = texte.substr(0, ligne);
  auto seconde = ligne == std::string_view::npos ? std::string_view() : texte.substr(ligne + 1);

  auto a = lire_semver(sans_v(premiere));
  auto b = lire_semver(seconde);
  if (a) {
    // The normal form is the text read: nothing is dropped or invented.
    LS_EXIGER(a->texte() == sans_v(premiere));
    LS_EXIGER(comparer(*a, *a) == std::strong_ordering::equal);
  }
  if (a && b) {
    auto o = comparer(*a, *b);
    LS_EXIGER(comparer(*b, *a) == inverse(o));
    LS_EXIGER((o == std::strong_ordering::equal) == (*a == *b));
    LS_EXIGER(est_mise_a_jour(*a, *b, Retours::Refuses) == (o == std::strong_ordering::greater));
    LS_EXIGER(est_mise_a_jour(*a, *b, Retours::Permis) == !(*a == *b));
  }
  return 0;
}
