// Which file of a served folder an address names, if any.
//
// The demo server hands out whatever the studio's publishing tool wrote, and
// nothing else: an address may not climb out of the folder, neither with ".."
// pieces (also when percent-encoded) nor through a symbolic link that leads
// outside.
#pragma once

#include <filesystem>
#include <string_view>

#include "socle/erreur.h"

namespace ls::demo {

enum class Refus { chemin, absent };

// `chemin_brut` is the part of the address below the served prefix, still
// percent-encoded, without its query. The empty path names "index.html".
// Gives the resolved regular file, or why it cannot be served.
std::expected<std::filesystem::path, Refus> fichier_servi(const std::filesystem::path& racine,
                                                          std::string_view chemin_brut);

}  // namespace ls::demo
