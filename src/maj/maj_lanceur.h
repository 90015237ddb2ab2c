// The page command `maj_lanceur`: brings the launcher itself up to date.
#pragma once

#include "etat/coquille.h"
#include "socle/erreur.h"
#include "maj/actualiseur.h"

namespace ls::maj {

enum class IssueMajLanceur {
  Rien,         // nothing installed: the page receives null
  Redemarrage,  // installed; the shell was asked to restart (in a real shell this never returns)
};

// One run: skipped when LS_SANS_MAJ_LANCEUR is present (read at each call),
// else set-up, the check that the launcher's folder is its own installation
// (verifier_dossier_lanceur), feed query, download with one `progression-lanceur` event per
// received piece, installation, restart. A failure is the first failing
// step's text; nothing is retried within the run.
Resultat<IssueMajLanceur> maj_lanceur(Coquille& coquille, const ParametresMaj& parametres);

}  // namespace ls::maj
