// The relay: the game's calls to its server (api/…, version.json) are repeated
// against the game server with the relay client and its answer is handed back
// to the page as the answer of the `jeu` address itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "etat/coquille.h"
#include "etat/etat.h"
#include "socle/http.h"

namespace ls::protocole {

// Sends `requete` to `cible` through etat->client_relais and answers through
// `repondeur`, exactly once, from the client's event thread (or at once when
// the method cannot be sent). Returns without waiting: no thread waits for
// the server. A header that the page sends itself wins over the client's
// default of the same name (its User-Agent, for instance).
//
// Bodies are held whole in memory both ways, so each is capped at
// `taille_max`: a page body above it answers 413 without sending, a server
// answer above it is cut and answered like a broken body (503 "reseau").
inline constexpr size_t kTailleMaxRelais = size_t{64} << 20;
void relayer(RequeteJeu requete, std::string cible, std::shared_ptr<const Etat> etat, Repondeur repondeur,
             size_t taille_max = kTailleMaxRelais);

// True when one of the "/"-separated pieces of a still-encoded path is a dot
// segment ("." or "..", dots possibly written %2e). The HTTP client and the
// server would resolve it and the request could leave the server's base path.
bool segment_point(std::string_view chemin_brut);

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
