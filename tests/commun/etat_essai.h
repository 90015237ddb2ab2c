// The shared state `Etat` as tests build it: on a test server and a game
// root, with the three HTTP clients made as the launcher makes them but on
// the test's delays.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "etat/etat.h"
#include "socle/delais.h"

namespace ls::test {

enum class Diag { Non, Oui };

// Short limits: no test waits for a real default.
inline Delais delais_courts() {
  using namespace std::chrono_literals;
  Delais d;
  d.connexion = 2s;
  d.silence = 5s;
  d.relais_total = 5s;
  d.lire_version = 3s;
  d.verification_build = 3s;
  return d;
}

// `serveur` is the game server's base URL, `dossier` the game root (left as
// it is). The clients take their connection, pool and keep-alive limits from
// `delais`; the documents' clients its silence limit, the relay client (no
// silence limit, as the launcher's) its whole-exchange limit.
std::shared_ptr<Etat> creer_etat(const std::string& serveur, const std::filesystem::path& dossier, Diag diag,
                                 Delais delais = delais_courts());

}  // namespace ls::test
