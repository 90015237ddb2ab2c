// Content types of the files served by the `jeu` scheme.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace ls::protocole {

// The Content-Type of a served file, from the extension of its last component:
// "application/octet-stream" when there is none or it is unknown; text types,
// JSON and JavaScript get "; charset=utf-8".
std::string type_contenu(const std::filesystem::path& chemin);

namespace detail {
struct EntreeMime {
  const char* extension;  // lower case
  const char* type;
};
// Generated table (types_mime_table.cc), sorted by extension.
extern const EntreeMime kTableMime[];
extern const std::size_t kTailleTableMime;
}  // namespace detail

}  // namespace ls::protocole
