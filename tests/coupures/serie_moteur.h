// The engine killed at random moments of its run.
#pragma once

#include "coupures/bilan.h"
#include "coupures/terrain.h"

namespace ls::coupures {

// Each trial installs one build (in turn: b41 → b42, b42 → b41, nothing →
// b41), starts the engine toward the other and kills it (SIGKILL) at a moment
// drawn uniformly over an uninterrupted run; one trial in three starts it
// again and kills it a second time. After every kill the game root is
// examined (examiner_jeu); then one run without a kill must end exactly at
// the new build. The moments are named by the last step the engine emitted.
Resultat<Bilan> serie_moteur(const Terrain& terrain, const OptionsSerie& options);

}  // namespace ls::coupures
