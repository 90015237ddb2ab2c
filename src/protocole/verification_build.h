// The build check of the start page: before the game starts, make sure the
// server has not published another build since `maj_jeu` made this one ready.
#pragma once

#include <functional>
#include <memory>

#include "etat/etat.h"

namespace ls::protocole {

enum class Verdict {
  Servir,         // the installed start page may be served
  RetourLanceur,  // another build is out (or none is ready): back to the launcher page
};

// Decides from the ready build and the server's current build, fetched
// without holding a thread and bounded by etat->delais.verification_build.
// A failed or late fetch lets the installed game start: an unreachable server
// must never keep the player from a game that is already installed.
// `suite` is called exactly once, possibly at once, else from the HTTP
// client's event thread or the timer thread.
void verifier_build(std::shared_ptr<const Etat> etat, std::function<void(Verdict)> suite);

}  // namespace ls::protocole
