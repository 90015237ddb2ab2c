// A patch as the game server may send it (its digest only proves that the
// server meant it): decoded against a fixed installed version. Whatever the
// bytes, the decoder never gives more than the expected size, and when it
// succeeds it gave exactly that size.
#include <cstring>
#include <string>

#include "commun.h"
#include "installation/delta.h"

namespace {

// The installed version: a small script; the seeds are patches from it.
const std::string& base() {
  static const std::string* texte = [] {
    auto* t = new std::string;
    for (int i = 0; i < 400; ++i) *t += "let vent" + std::to_string(i) + " = souffle(" + std::to_string(i * 7) + ");\n";
    return t;
  }();
  return *texte;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  // The first byte chooses the expected size (around the base's), the rest is the patch.
  if (taille < 1) return 0;
  const uint64_t attendue = base().size() / 2 + uint64_t{octets[0]} * 97;
  std::string_view patch(reinterpret_cast<const char*>(octets) + 1, taille - 1);
  size_t pos = 0;
  uint64_t ecrits = 0;
  auto r = ls::delta::decoder(
      base(),
      [&](char* tampon, size_t n) -> ls::Resultat<size_t> {
        // Small pieces, to go through every boundary of the header and the blocks.
        n = std::min({n, patch.size() - pos, size_t{7} + pos % 61});
        std::memcpy(tampon, patch.data() + pos, n);
        pos += n;
        return n;
      },
      [&](std::string_view morceau) -> ls::Resultat<void> {
        ecrits += morceau.size();
        LS_EXIGER(ecrits <= attendue);
        return {};
      },
      attendue);
  if (r) LS_EXIGER(ecrits == attendue);
  return 0;
}
