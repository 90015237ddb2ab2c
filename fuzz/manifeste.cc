// manifeste.json as the game server sends it, and its paths through the path rule.
#include "commun.h"
#include "installation/chemin_sur.h"
#include "installation/manifeste.h"
#include "socle/encodage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto manifeste = ls::analyser_manifeste(ls::fuzz::texte(octets, taille));
  if (!manifeste) return 0;
  LS_EXIGER(ls::encodage::utf8_valide(manifeste->build));
  for (const auto& [chemin, entree] : manifeste->fichiers) {
    LS_EXIGER(ls::encodage::utf8_valide(chemin));
    if (auto sur = ls::chemin_sur("/racine/fichiers", chemin)) {
      LS_EXIGER(sur->string().starts_with("/racine/fichiers/"));
    }
  }
  return 0;
}
