// The handler of the `jeu` URL scheme, through which the web view loads the
// installed game: files from the game root, the game's server calls through
// the relay, the start page after the build check, and in diagnostic mode the
// page's log bridge.
#pragma once

#include <memory>
#include <string>

#include "etat/coquille.h"
#include "etat/etat.h"

namespace ls::protocole {

// What a request needs besides itself. The launcher page's address is the
// shell's business, so it comes with the state rather than being known here:
// the back-to-the-launcher page sends the window to it.
struct ContexteJeu {
  std::shared_ptr<const Etat> etat;
  std::string page_lanceur = std::string(kPageLanceur);
};

// Serves one request. Returns at once, never waiting for a file, the network
// or a timer; `repondeur` is called exactly once, from any thread (the
// caller's, the blocking pool's, an HTTP client's event thread or the timer
// thread).
void servir_jeu(RequeteJeu requete, ContexteJeu contexte, Repondeur repondeur);

}  // namespace ls::protocole
