// The `jeu` handler's own answers: everything that is not a file or a relayed answer.
#pragma once

#include <string>
#include <string_view>

#include "etat/coquille.h"

namespace ls::protocole {

// Status, Content-Type, Cache-Control "no-store" and the body; no other header.
ReponseJeu reponse_simple(int statut, std::string type, std::string corps);

// The page that sends the window back to the launcher page, whose address in
// the shell is `page_lanceur` (for instance "lanceur://localhost/index.html"):
// the launcher then runs its whole sequence again before coming back here.
std::string texte_retour_lanceur(std::string_view page_lanceur);
ReponseJeu page_retour_lanceur(std::string_view page_lanceur);

}  // namespace ls::protocole
