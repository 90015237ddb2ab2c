// The trusted comment of a game publication's signature (build, series, expiry).
#include <chrono>

#include "commun.h"
#include "installation/publication_signee.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto texte = ls::fuzz::texte(octets, taille);
  auto champs = ls::lire_champs_signes(texte);
  if (!champs) {
    LS_EXIGER(!champs.error().empty());
    return 0;
  }
  // Written again as `publier` writes them, the fields read back the same.
  auto relus = ls::lire_champs_signes(ls::commentaire_signe(champs->build, champs->serie, champs->expire.texte));
  LS_EXIGER(relus && relus->build == champs->build && relus->serie == champs->serie &&
            relus->expire.texte == champs->expire.texte);
  // Against their own build and series, only the date can refuse them.
  auto verifies = ls::verifier_champs(*champs, champs->build, champs->serie, std::chrono::system_clock::now());
  LS_EXIGER(verifies || verifies.error().starts_with("signature de la publication expirée le "));
  return 0;
}
