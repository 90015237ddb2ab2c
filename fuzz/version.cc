// version.json as the game server sends it.
#include "commun.h"
#include "installation/lire_version.h"
#include "reference_build.h"
#include "socle/json.h"

// Compares the version reader with the plain reference, then checks that an accepted build
// survives being written and read again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto texte = ls::fuzz::texte(octets, taille);
  auto version = ls::analyser_version(texte);
  // One-way check: the reader may accept text the reference refuses.
  if (auto attendu = ls::fuzz::build_de_reference(texte, "Version")) LS_EXIGER(version && version->build == *attendu);
  if (version) {
    auto relue = ls::analyser_version(R"({"build":)" + ls::json::litteral(version->build) + "}");
    LS_EXIGER(relue && relue->build == version->build);
  }
  return 0;
}
