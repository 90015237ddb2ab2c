// Replacing the installed launcher directory with a verified archive's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "socle/erreur.h"
#include "updater/actualiseur.h"
#include "updater/systeme.h"

namespace ls::maj {

inline constexpr std::string_view kAutreVolume = "temp directory is not on the same mount point as the app";
inline constexpr std::string_view kEchecPrivilegie = "Failed to move the new app into place";

// Unpacks `archive` beside the bundle path (same device, so that only renames
// follow), then swaps it in: one atomic exchange, else two moves with the old
// directory moved back if the second fails, and with administrator rights
// when the plain user may not write there. If the old directory could not
// be put back, it is set aside under "<name> (previous version)" and the
// failure says where. The bundle path is touched on success.
Resultat<void> installer_mise_a_jour(const MiseAJour& maj, std::string_view archive,
                                     Systeme& systeme = systeme_reel());

// The same, for a bundle path given directly.
Resultat<void> installer_bundle(const std::filesystem::path& bundle, std::string_view archive, Systeme& systeme);

// "lanceur" → "lanceur (previous version)"; "Le Long Sillage.app" →
// "Le Long Sillage (previous version).app".
std::string nom_version_precedente(const std::filesystem::path& bundle);

// The shell command of the administrator-rights path: give the new files the
// installed directory's owner, then exchange, else move
// the old directory to `courant`, move the new one in, move the old one back
// on failure; on success the leftover old copy is deleted. Every path is one
// single-quoted shell word.
std::string commande_privilegiee(const std::filesystem::path& nouveau, const std::filesystem::path& bundle,
                                 const std::filesystem::path& courant);

}  // namespace ls::maj
