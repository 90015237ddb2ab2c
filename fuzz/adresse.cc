// The address of a `jeu` request as the web view hands it over.
#include "commun.h"
#include "protocole/analyse.h"
#include "socle/encodage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto a = ls::protocole::analyser_adresse(ls::fuzz::texte(octets, taille));
  LS_EXIGER(!a.chemin_brut.empty());
  LS_EXIGER(ls::encodage::utf8_valide(a.chemin_decode));
  LS_EXIGER(!a.cle.starts_with('/'));
  LS_EXIGER(a.chemin_decode.ends_with(a.cle));
  LS_EXIGER(a.suffixe_requete.empty() || a.suffixe_requete.starts_with('?'));
  LS_EXIGER(a.chemin_brut.find_first_of("?#") == std::string::npos);
  return 0;
}
