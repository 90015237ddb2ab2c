// Per-user directories.
#pragma once

#include <filesystem>
#include <string_view>

#include "socle/erreur.h"

namespace ls::plateforme {

// The per-user application-data directory of this application:
// $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with `identifiant`.
// The home directory comes from HOME, or from the user database when HOME is unset or empty.
Resultat<std::filesystem::path> dossier_donnees(std::string_view identifiant);

// The user's home directory, by the same rule.
Resultat<std::filesystem::path> dossier_personnel();

}  // namespace ls::plateforme
