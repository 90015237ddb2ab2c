// The launcher page's own files, carried inside the executable Brotli-compressed
// and served at the page's origin. Pure lookup and decoding: the web view side
// lives in plateforme/.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "socle/erreur.h"

namespace ls {

// One packaged file: its path with a leading "/", its Brotli-compressed bytes.
struct Actif {
  std::string_view chemin;
  std::string_view brotli;
};

// What the page's origin answers for one request.
struct FichierServi {
  std::string_view chemin;  // the entry that answered
  std::string_view type;    // Content-Type, from the entry's extension
  std::string contenu;      // decompressed bytes
};

// The entry that answers `chemin` (a URL path, query and fragment ignored):
// "" and "/" mean "/index.html"; then the path unchanged, with ".html", with
// "/index.html"; anything else falls back to the page itself, so that a
// mistyped name shows the launcher rather than an error. Null only when the
// table has no "/index.html" either.
const Actif* trouver_actif(std::span<const Actif> actifs, std::string_view chemin);

// Content type by extension; "application/octet-stream" for any other.
std::string_view type_actif(std::string_view chemin);

Resultat<std::string> decompresser_brotli(std::string_view compresse);

// Lookup, decompression and content type together.
Resultat<FichierServi> servir_actif(std::span<const Actif> actifs, std::string_view chemin);

// The launcher page itself, embedded at build time by `ls_embarquer_actifs`
// (cmake/actifs.cmake); defined only in the targets that embed it.
std::span<const Actif> actifs_lanceur();

}  // namespace ls
