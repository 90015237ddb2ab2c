// The one-member records (version.json, installe.json) read the plain way,
// from the whole document tree: the readers must agree with it whenever it
// succeeds, however they parse.
#pragma once

#include <string>
#include <string_view>

#include "socle/json.h"

namespace ls::fuzz {

inline Resultat<std::string> build_de_reference(std::string_view texte, std::string_view nom) {
  LS_ESSAYER(document, json::analyser(texte));
  LS_ESSAYER(champs, json::champs(document, nom, {{"build"}}));
  return json::lire_chaine(*champs[0]);
}

}  // namespace ls::fuzz
