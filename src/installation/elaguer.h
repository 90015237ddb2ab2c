// Removal of what a build no longer lists below "fichiers".
#pragma once

#include <filesystem>
#include <set>

#include "installation/manifeste.h"
#include "socle/erreur.h"

namespace ls {

// Paths compare component by component, so "a/b" and "a//b" are one path.
using Garder = std::set<std::filesystem::path>;

// Every manifest path that the path rule accepts, joined below `dossier_fichiers`.
Garder a_garder(const std::filesystem::path& dossier_fichiers, const Fichiers& fichiers);

// Removes below `dossier` every non-directory entry that `garder` does not
// hold (symbolic links as links, their targets untouched), then every
// directory left empty. `dossier` itself stays. The first error stops the walk.
// `changes`, when given, receives every directory an entry was removed from,
// so that the caller can flush them.
Resultat<void> elaguer(const std::filesystem::path& dossier, const Garder& garder,
                       std::set<std::filesystem::path>* changes = nullptr);

}  // namespace ls
