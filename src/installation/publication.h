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
#include <vector>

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
  size_t deltas = 0;           // patches listed in the manifest
  uint64_t octets_deltas = 0;  // their bytes
  size_t deltas_ecartes = 0;   // made, but saving less than a quarter of their file
};

// Where the patch from the version `base` to the version `cible` (digests)
// is published: a name of the two contents, the same for every path.
std::string chemin_delta(std::string_view base, std::string_view cible);

// A patch is published only when it saves at least a quarter of its file:
// already compressed media gain nothing, and a patch costs a request.
inline bool delta_utile(uint64_t taille_delta, uint64_t taille_fichier) {
  return taille_delta * 4 <= taille_fichier * 3 && taille_delta < taille_fichier;
}

// Checks the whole build folder before writing anything: regular files only,
// every relative path accepted by the launcher's path rule, valid UTF-8, none
// named like the server's documents; the output may not overlap the build.
// With `signature`, manifeste.json.minisig is written after the manifest and
// before version.json; its series is by default the one of the signature
// already in the output folder plus one (1 for the first).
//
// `depuis` names earlier publications (folders written by publier, the
// output folder itself allowed): for each file of the build whose earlier
// version there differs (same path, or the same name with only its content
// hash changed, nom_empreinte.h), a patch is written below "deltas/" and
// listed in the file's entry, when it saves at least a quarter. The
// earlier files are read before any file of the output is replaced.
Resultat<BilanPublication> publier_build(const std::filesystem::path& build, std::string_view identifiant,
                                         const std::filesystem::path& sortie,
                                         const ReglagesSignature* signature = nullptr,
                                         const std::vector<std::filesystem::path>& depuis = {});

// Signs the manifest already published in `sortie` again, with a new expiry,
// touching nothing else: by default with the series of the signature there
// (a renewal is not a newer publication).
Resultat<BilanSignature> resigner(const std::filesystem::path& sortie, const ReglagesSignature& signature);

// The series of the signature published in `sortie`; nothing when there is none.
Resultat<std::optional<uint64_t>> serie_publiee(const std::filesystem::path& sortie);

// The text of manifeste.json for these entries: one file per line, in the order of their bytes.
std::string texte_manifeste(std::string_view build, const Fichiers& fichiers);

}  // namespace ls
