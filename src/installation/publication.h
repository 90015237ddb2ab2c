// Publishing a build for the game server (the studio's `publier` tool).
//
// The output folder is laid out as the server's base URL. Every file goes in
// by write-to-temporary-then-rename, the game files first, then
// manifeste.json, then version.json: a copy of the folder taken at any moment
// never offers a build whose manifest or files are missing; at worst it shows
// the new manifest under the old version, which launchers read as
// "publication en cours" and wait for. The same holds after a power cut:
// each file is flushed before its rename, and the folders that received new
// names are flushed before the document that points to them is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "installation/manifeste.h"
#include "socle/erreur.h"

namespace ls {

struct BilanPublication {
  size_t fichiers = 0;
  uint64_t octets = 0;
};

// Checks the whole build folder before writing anything: regular files only,
// every relative path accepted by the launcher's path rule, valid UTF-8, none
// named like the server's two documents; the output may not overlap the build.
Resultat<BilanPublication> publier_build(const std::filesystem::path& build, std::string_view identifiant,
                                         const std::filesystem::path& sortie);

// The text of manifeste.json for these entries: one file per line, in the order of their bytes.
std::string texte_manifeste(std::string_view build, const Fichiers& fichiers);

}  // namespace ls
