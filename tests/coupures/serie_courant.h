// Power cuts under the engine, on a real ext4 file system (root only).
#pragma once

#include "coupures/bilan.h"
#include "coupures/terrain.h"

namespace ls::coupures {

// Each trial formats a fresh ext4 image on a loop device, installs one build
// there and lets it reach the disk, then runs the engine toward another build
// (in turn b41 → b42, b42 → b41, nothing → b41) and cuts the power (the file
// system's shutdown that drops what its journal has not committed), in turn:
//  - at a moment drawn uniformly over the run, after a journal commit at an
//    earlier random moment (what the periodic commit or another program's
//    fsync does), the engine killed with it;
//  - the same, the moment drawn over the installation only (from its
//    progress step to the end), where names change;
//  - after the run, once installe.json alone was flushed: the record
//    reaches the disk before the files' data unless the engine flushed them.
// After the remount: every file at a manifest path is one build's version,
// no incomplete game is recorded as complete, and the next run ends exactly
// at the new build. `coupure_impossible()` tells when this cannot run.
Resultat<Bilan> serie_courant(const Terrain& terrain, const OptionsSerie& options);

}  // namespace ls::coupures
