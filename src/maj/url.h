// Absolute URLs of the update feed and of the archives.
#pragma once

#include <string>
#include <string_view>

#include "socle/erreur.h"

namespace ls::maj {

struct Url {
  std::string schema;  // lower case, e.g. "https"
  std::string texte;   // the whole URL in normal form
};

// Reads an absolute URL and writes it in normal form, as a browser's URL
// reader would: scheme and host in lower case, the default port dropped, an
// empty path written "/", and the characters that may not stand raw in a
// path, query or fragment percent-encoded (so "{" in a path becomes "%7B",
// while the query keeps it). Host names must be ASCII.
Resultat<Url> lire_url(std::string_view texte);

}  // namespace ls::maj
