// Replacing the installed launcher directory with a verified archive's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "socle/erreur.h"
#include "maj/actualiseur.h"
#include "maj/systeme.h"

namespace ls::maj {

inline constexpr std::string_view kAutreVolume = "temp directory is not on the same mount point as the app";
inline constexpr std::string_view kEchecPrivilegie = "Failed to move the new app into place";

// The file that marks a folder as the launcher's own installation. The
// release archive, the installer and the package put it at the root of the
// launcher's folder; a self-update replaces no folder without it, so that a
// launcher kept among other files (in ~/bin, say) never takes them along.
inline constexpr std::string_view kMarqueur = ".lanceur-long-sillage";

// Succeeds when `dossier` may be replaced by a self-update: it holds the
// marker (a regular file) and lies on a file system that can be written.
// Otherwise the French text saying why not.
Resultat<void> verifier_dossier_lanceur(const std::filesystem::path& dossier);

// Checks the bundle path (verifier_dossier_lanceur), unpacks `archive` in a
// working folder on the bundle's file system (the temporary folder, else
// the bundle's parent) and refuses it unless it carries the marker too
// (else the next update would be refused for good); then swaps it in: one
// atomic exchange, else two moves with the old directory moved back if the
// second fails. When the user may not write beside the bundle (a launcher
// under /opt), the archive is unpacked in the temporary folder, wherever it
// lies, and the command run with administrator rights stages it beside the
// bundle itself (plateforme::commande_remplacement). If the old directory
// could not be put back, it is set aside under "<name> (previous version)"
// and the failure says where. The bundle path is touched on success; no working
// folder is left behind, whatever the outcome.
Resultat<void> installer_mise_a_jour(const MiseAJour& maj, std::string_view archive, Systeme& systeme = systeme_reel());

// The same, for a bundle path given directly.
Resultat<void> installer_bundle(const std::filesystem::path& bundle, std::string_view archive, Systeme& systeme);

// "lanceur" → "lanceur (previous version)"; "Le Long Sillage.app" →
// "Le Long Sillage (previous version).app".
std::string nom_version_precedente(const std::filesystem::path& bundle);

}  // namespace ls::maj
