// The body of the `maj_jeu` command: brings the installed game up to the
// server's current build, or says why it could not.
#pragma once

#include <string>

#include "installation/progression.h"
#include "lib/etat.h"
#include "socle/erreur.h"

namespace ls {

// Runs on a command task, whose thread it blocks while it waits (network,
// pauses, the comparison). Gives the build now installed, which it has also
// put into `build_pret`, or the failure text for the page.
Resultat<std::string> maj_jeu(const Etat& etat, const Emetteur& emettre);

}  // namespace ls
