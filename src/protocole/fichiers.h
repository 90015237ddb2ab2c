// Serving the installed game files of the `jeu` scheme.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "etat/coquille.h"
#include "etat/etat.h"
#include "socle/http.h"

namespace ls::protocole {

// Whether the start page gets the diagnostic bridge (see pont.h).
enum class Injection { Aucune, Pont };

// The Range value to honour: the first Range header, when every byte of it is
// visible ASCII or a tab; anything else counts as no Range at all.
std::optional<std::string> valeur_plage(const http::Entetes& entetes);

// Serves the file named by the route key `cle` below the game root's
// "fichiers": 400 "chemin refuse" for a key the manifest path rule refuses,
// 404 "introuvable" for anything that cannot be read as a regular file,
// otherwise the whole file (200) or the asked range (206). The read runs on
// the blocking pool; the answer is given from there, exactly once.
void servir_fichier(const std::string& cle, std::optional<std::string> plage, Injection injection,
                    std::shared_ptr<const Etat> etat, Repondeur repondeur);

}  // namespace ls::protocole
