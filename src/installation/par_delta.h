// Obtaining a game file through a patch (delta.h) instead of its bytes:
// which patch of its manifest entry fits the installed game, and the patch
// fetched, checked, applied, with the whole file fetched instead whenever
// anything goes wrong.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "installation/comparaison.h"
#include "installation/manifeste.h"
#include "installation/progression.h"
#include "installation/telechargement.h"
#include "installation/zone_telechargement.h"
#include "etat/etat.h"

namespace ls {

// The patch of `entree` to use, if any: smaller than the file, fetchable,
// and whose base is the installed file at its `depuis` below
// `dossier_fichiers` (a regular file of the base's size that hashes to the
// base's digest). Blocking: hashes those files; from the comparison.
std::optional<Delta> choisir_delta(const std::filesystem::path& dossier_fichiers, const Entree& entree);

// What the patches of one download phase saved, for its closing log line.
struct BilanDeltas {
  std::atomic<uint64_t> appliques{0};
  std::atomic<uint64_t> octets_recus{0};   // the patches' bytes
  std::atomic<uint64_t> octets_evites{0};  // the files' bytes they stood for
  std::atomic<uint64_t> refuses{0};
};

// Fetches `fichier.delta` into a staging entry of its own (its own size and
// digest checked as it arrives), rebuilds the file there from the installed
// base into the file's staging entry, and gives the verified pair to `suites.resultat`. On any failure
// (transfer, patch's size or digest, base missing or changed, window too
// large, output's size or digest) it logs why and fetches the whole file
// with `telecharger_fichier`, adding its size to the bytes expected.
// The place is held until the file's result: `suites.transfert_fini` is left
// for that whole-file download. `etat`, `cadence` and `bilan` must outlive
// the call to `suites.resultat`.
void obtenir_par_delta(const Etat& etat, const ATelecharger& fichier, const ZoneTelechargement& zone, Cadence& cadence,
                       BilanDeltas& bilan, SuitesTelechargement suites);

}  // namespace ls
