// Moving the verified files of an attempt from the staging directory into
// "fichiers", then removing what the manifest no longer lists.
//
// installe.json is absent throughout (deleted when the attempt started), so
// the mixed states that "fichiers" passes through are never taken for a
// complete installation; an interrupted run is completed by the next one.
#pragma once

#include <filesystem>
#include <vector>

#include "installation/manifeste.h"
#include "installation/progression.h"
#include "installation/telechargement.h"
#include "socle/erreur.h"

namespace ls {

// Emits `installation`, renames each verified file over its destination (in
// the order given), prunes "fichiers" against the whole manifest, then deletes
// the staging directory (ignoring errors).
Resultat<void> installer_fichiers(const std::filesystem::path& racine, const Manifeste& manifeste,
                                  const std::vector<Verifie>& verifies, const Emetteur& emettre);

}  // namespace ls
