// version.json as the game server sends it.
#include "commun.h"
#include "installation/lire_version.h"
#include "socle/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto version = ls::analyser_version(ls::fuzz::texte(octets, taille));
  if (version) {
    auto relue = ls::analyser_version(R"({"build":)" + ls::json::litteral(version->build) + "}");
    LS_EXIGER(relue && relue->build == version->build);
  }
  return 0;
}
