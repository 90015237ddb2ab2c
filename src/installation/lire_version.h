// The server's current build (version.json): read by the update loop and by
// the build check of the game file scheme.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "etat/etat.h"
#include "socle/erreur.h"

namespace ls {

struct Version {
  std::string build;
};

// Reads the text of version.json by the shared record rules.
Resultat<Version> analyser_version(std::string_view texte);

// Fetches and reads version.json within `etat.delais.lire_version` for the
// whole exchange. The callback runs on the HTTP client's event thread.
void lire_version(const Etat& etat, std::function<void(Resultat<Version>)> fin);

// The same, waiting for the answer: from a command task only.
Resultat<Version> lire_version(const Etat& etat);

}  // namespace ls
