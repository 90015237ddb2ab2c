// The relay: the game's calls to its server (api/…, version.json) are repeated
// against the game server with the relay client and its answer is handed back
// to the page as the answer of the `jeu` address itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/coquille.h"
#include "lib/etat.h"
#include "socle/http.h"

namespace ls::protocole {

// Sends `requete` to `cible` through etat->client_relais and answers through
// `repondeur`, exactly once, from the client's event thread (or at once when
// the method cannot be sent). Returns without waiting: no thread waits for
// the server. A header that the page sends itself wins over the client's
// default of the same name (its User-Agent, for instance).
void relayer(RequeteJeu requete, std::string cible, std::shared_ptr<const Etat> etat, Repondeur repondeur);

// The status given to the page: the server's when it lies in 100–999, else 502.
int statut_relaye(long statut);

// Headers that are not passed on, names compared without regard to case.
bool filtre_vers_serveur(std::string_view nom);
bool filtre_vers_page(std::string_view nom);

// The diagnostic line written before sending, with its line feed; credentials
// and values that could break the line are shown as "?".
std::string ligne_envoi(std::string_view methode, std::string_view cible, size_t taille_corps,
                        const http::Entetes& entetes);

}  // namespace ls::protocole
