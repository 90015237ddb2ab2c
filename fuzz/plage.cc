// Range header values against files of every size.
#include <cstring>

#include "commun.h"
#include "protocole/plage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  // The first eight bytes (when there are) give the file's size, the rest is the header value.
  uint64_t fichier = 1000;
  if (taille >= 8) {
    std::memcpy(&fichier, octets, 8);
    octets += 8;
    taille -= 8;
  }
  auto valeur = ls::fuzz::texte(octets, taille);
  auto plage = ls::protocole::plage_octets(valeur, fichier);
  if (plage) {
    LS_EXIGER(plage->first <= plage->second);
    LS_EXIGER(plage->second < fichier);
  }
  auto net = ls::protocole::sans_blancs(valeur);
  LS_EXIGER(net.data() >= valeur.data() && net.data() + net.size() <= valeur.data() + valeur.size());
  LS_EXIGER(ls::protocole::sans_blancs(net) == net);
  return 0;
}
