// The self-update's replacement of the launcher directory killed at random
// moments.
#pragma once

#include "coupures/bilan.h"
#include "coupures/terrain.h"

namespace ls::coupures {

// Each trial puts one launcher in place (in turn 0.1.0 → 0.2.0, then back),
// starts the replacement toward the other and kills it (SIGKILL) at a moment
// drawn uniformly over an uninterrupted replacement; one trial in three
// starts it again and kills it a second time. After every kill the launcher
// directory must be exactly one of the two launchers, its executable
// starting; then one replacement without a kill must leave the new one.
// The moments are named by which launcher the kill left in place.
Resultat<Bilan> serie_lanceur(const Terrain& terrain, const OptionsSerie& options);

}  // namespace ls::coupures
