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

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "installation/manifeste.h"
#include "installation/signature_studio.h"
#include "socle/erreur.h"

namespace ls {

// Signing a publication with the studio's secret key (publication_signee.h).
struct ReglagesSignature {
  CleSecrete cle;
  std::optional<uint64_t> serie;  // absent: see publier_build and resigner
  int validite_jours = 30;
  std::chrono::system_clock::time_point maintenant = std::chrono::system_clock::now();
};

struct BilanSignature {
  std::string build;
  uint64_t serie = 0;
  std::string expire;
};

struct BilanPublication {
  size_t fichiers = 0;
  uint64_t octets = 0;
  std::optional<BilanSignature> signature;
};

// Checks the whole build folder before writing anything: regular files only,
// every relative path accepted by the launcher's path rule, valid UTF-8, none
// named like the server's documents; the output may not overlap the build.
// With `signature`, manifeste.json.minisig is written after the manifest and
// before version.json; its series is by default the one of the signature
// already in the output folder plus one (1 for the first).
Resultat<BilanPublication> publier_build(const std::filesystem::path& build, std::string_view identifiant,
                                         const std::filesystem::path& sortie, const ReglagesSignature* signature = nullptr);

// Signs the manifest already published in `sortie` again, with a new expiry,
// touching nothing else: by default with the series of the signature there
// (a renewal is not a newer publication).
Resultat<BilanSignature> resigner(const std::filesystem::path& sortie, const ReglagesSignature& signature);

// The series of the signature published in `sortie`; nothing when there is none.
Resultat<std::optional<uint64_t>> serie_publiee(const std::filesystem::path& sortie);

// The text of manifeste.json for these entries: one file per line, in the order of their bytes.
std::string texte_manifeste(std::string_view build, const Fichiers& fichiers);

}  // namespace ls
