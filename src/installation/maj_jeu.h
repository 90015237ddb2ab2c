// The body of the `maj_jeu` command: brings the installed game up to the
// server's current build, or says why it could not.
#pragma once

#include <expected>
#include <string>

#include "installation/progression.h"
#include "etat/etat.h"
#include "socle/erreur.h"

namespace ls {

// The page tells the player something different when the game server cannot
// be reached at all; it decides on this kind, never on the failure's words.
enum class GenreEchec { injoignable, autre };

struct EchecMajJeu {
  GenreEchec genre = GenreEchec::autre;
  std::string texte;
};

// Runs on a command task, whose thread it blocks while it waits (network,
// pauses, the comparison). Gives the build now installed, which it has also
// put into `build_pret`, or the failure for the page.
std::expected<std::string, EchecMajJeu> maj_jeu(const Etat& etat, const Emetteur& emettre);

}  // namespace ls
