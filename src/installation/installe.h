// The record of the completely installed build (installe.json below the game
// root). It is deleted before any installed file changes and written again
// only once the installation is complete, so its presence stands for the
// whole installation and no file needs hashing to trust it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "installation/lire_version.h"
#include "etat/etat.h"
#include "socle/erreur.h"

namespace ls {

struct Installe {
  std::string build;
};

Resultat<Installe> analyser_installe(std::string_view texte);

// Nothing when installe.json is missing, unreadable, not UTF-8 or not a valid record.
std::optional<Installe> lire_installe(const std::filesystem::path& racine);

// The installed build may be opened as it is: installe.json names `version`'s
// build and "fichiers/index.html" is a regular file.
bool jeu_a_jour(const Etat& etat, const Version& version);

// Writes installe.json compactly (no white space, no line end), permission
// bits 0666 less the file-creation mask: through "installe.json.nouveau",
// flushed, renamed into place, the root folder flushed after. The failure
// text is the system's, or the lack-of-space text naming the game root.
Resultat<void> ecrire_installe(const std::filesystem::path& racine, std::string_view build);

// The game root's small records (installe.json, serie.json) share these two.
// The whole file, or nothing when it is missing, unreadable or over 1 MiB.
std::optional<std::string> lire_petit_fichier(const std::filesystem::path& chemin);
// Writes `nom` below the game root through "<nom>.nouveau", flushed, renamed
// into place, the root folder flushed after; failure texts as for installe.json.
Resultat<void> ecrire_dans_racine(const std::filesystem::path& racine, std::string_view nom, std::string_view texte);

}  // namespace ls
