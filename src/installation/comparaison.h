// Which files of a manifest must be downloaded: the installed ones are trusted
// only when their size and SHA-256 digest match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "installation/manifeste.h"
#include "socle/erreur.h"

namespace ls {

struct ATelecharger {
  std::string chemin;  // the manifest's path, unchanged
  std::string sha256;
  uint64_t taille = 0;
  // The patch that rebuilds it from the installed game, when one fits (par_delta.h).
  std::optional<Delta> delta = std::nullopt;
};

struct AFaire {
  std::vector<ATelecharger> fichiers;  // in the manifest's path order
  uint64_t octets = 0;                 // bytes to transfer: each file's size, or its patch's
};

// Blocking: reads every installed file whose size matches, on all the
// threads of the pool for blocking work, and waits for them; call it from a
// command task, never from a pool thread. Fails with "chemin refusé dans le
// manifeste : {}" at the first path the rule refuses, before reading any.
Resultat<AFaire> fichiers_a_telecharger(const std::filesystem::path& dossier_fichiers, const Fichiers& fichiers);

}  // namespace ls
