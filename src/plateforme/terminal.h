// Reading a secret from the person at the terminal (the password of the
// studio's signing key), without showing it.
#pragma once

#include <string>
#include <string_view>

#include "socle/erreur.h"

namespace ls::plateforme {

// One line of standard input without its line end. On a terminal, `invite`
// goes to standard error and the typing is not echoed; from a pipe the line
// is read as it comes.
Resultat<std::string> lire_ligne_secrete(std::string_view invite);

}  // namespace ls::plateforme
