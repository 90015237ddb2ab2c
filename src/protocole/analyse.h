// What the `jeu` handler takes from a request's address before routing it.
#pragma once

#include <string>
#include <string_view>

namespace ls::protocole {

struct Adresse {
  std::string chemin_brut;      // path as received, still percent-encoded; "/" when empty
  std::string chemin_decode;    // percent-decoded, invalid UTF-8 replaced by U+FFFD
  std::string cle;              // decoded path without its leading "/" characters
  std::string suffixe_requete;  // "?" + query as received, or empty when there is no query
};

// Scheme and host are ignored (any host answers the same); the fragment is
// part of neither the path nor the query.
Adresse analyser_adresse(std::string_view uri);

}  // namespace ls::protocole
