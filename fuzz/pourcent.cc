// Percent decoding of request paths, and the text codecs beside it.
#include <string>

#include "commun.h"
#include "socle/encodage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  using namespace ls::encodage;
  auto texte = ls::fuzz::texte(octets, taille);

  auto decode = depourcent(texte);
  LS_EXIGER(decode.size() <= texte.size());
  // Encoding then decoding gives the bytes back, whatever they are.
  auto encode = pourcent(texte, "/");
  LS_EXIGER(depourcent(encode) == texte);
  for (char c : encode) LS_EXIGER(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);

  auto propre = utf8_lossy(texte);
  LS_EXIGER(utf8_valide(propre));
  if (utf8_valide(texte)) LS_EXIGER(propre == texte);
  LS_EXIGER(utf8_valide(utf8_lossy(decode)));

  if (auto n = decimal_u64(texte)) {
    auto chiffres = texte.starts_with('+') ? texte.substr(1) : texte;
    auto sans_zeros = chiffres.substr(std::min(chiffres.find_first_not_of('0'), chiffres.size() - 1));
    LS_EXIGER(std::to_string(*n) == sans_zeros);
  }
  return 0;
}
