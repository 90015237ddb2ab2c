// installe.json as found in the game root (a disk may hand back anything).
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commun.h"
#include "installation/installe.h"
#include "reference_build.h"
#include "socle/json.h"

namespace {

// Never destroyed: the clean-up at exit still needs it.
const std::filesystem::path& racine() {
  static const auto* chemin = [] {
    auto* c = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("ls-fuzz-installe-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*c);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(racine(), ec);
    });
    return c;
  }();
  return *chemin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto texte = ls::fuzz::texte(octets, taille);
  auto installe = ls::analyser_installe(texte);
  if (auto attendu = ls::fuzz::build_de_reference(texte, "Installe"))
    LS_EXIGER(installe && installe->build == *attendu);
  if (installe) {
    // What the launcher writes it reads back, byte for byte the same build.
    LS_EXIGER(ls::ecrire_installe(racine(), installe->build));
    auto relu = ls::lire_installe(racine());
    LS_EXIGER(relu && relu->build == installe->build);
  }
  return 0;
}
