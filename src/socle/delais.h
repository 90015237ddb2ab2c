// Every time constant of the launcher, in one place, with the real defaults.
// Tests build shorter ones and pass them down (through `Etat` or arguments).
#pragma once

#include <chrono>
#include <cstdint>

#include "socle/horloge.h"

namespace ls {

using namespace std::chrono_literals;

struct Delais {
  // What the update engine's pauses and lock wait are measured with.
  Horloge* horloge = &horloge_reelle();
  // HTTP clients
  std::chrono::milliseconds connexion = 10s;        // TCP + TLS
  std::chrono::milliseconds silence = 30s;          // wait for the head, then for each body piece
  std::chrono::milliseconds inactivite_pool = 90s;  // idle pooled connections closed after
  std::chrono::seconds keepalive = 15s;             // TCP keep-alive idle and interval
  std::chrono::milliseconds relais_total = 120s;    // whole relayed exchange
  // The desktop's proxy settings: one lookup (a PAC script may be fetched),
  // then its answer kept for a host this long.
  std::chrono::milliseconds proxy_bureau = 10s;
  std::chrono::milliseconds proxy_memoire = 30s;
  // Speed floor of every download (documents, game files, the launcher's
  // feed and archive): fewer than `debit_minimal` bytes per second on average
  // over `fenetre_debit` ends the transfer. A slow line still passes; a
  // server that trickles a byte now and then, under the silence limit, does not.
  std::chrono::milliseconds fenetre_debit = 60s;
  uint64_t debit_minimal = 1024;  // bytes per second
  // Game update engine
  std::chrono::milliseconds lire_version = 8s;
  std::chrono::milliseconds lire_manifeste = 60s;
  std::chrono::milliseconds pause_attente = 3s;  // between two attempts
  std::chrono::milliseconds cadence = 100ms;     // at most one progress event per period
  // One update of a game folder at a time: how long the next waits for the lock
  std::chrono::milliseconds attente_verrou = 60s;
  std::chrono::milliseconds intervalle_verrou = 100ms;  // between two tries
  // Self-update: an administrator's password dialog left unanswered is withdrawn
  std::chrono::milliseconds commande_administrateur = 300s;
  std::chrono::milliseconds arret_administrateur = 2s;  // for the elevation tool to end once asked
  // Game file scheme
  std::chrono::milliseconds verification_build = 6s;
  // Window: ends of WebKit's web process this close together count as "in a row"
  std::chrono::milliseconds plantages_affichage = 60s;
  // A call to the desktop's session bus (giving up the one-instance name)
  std::chrono::milliseconds bus_session = 5s;
  // Window: after a game page's load, before the memory freed meanwhile goes
  // back to the system (its late answers read by then)
  std::chrono::milliseconds rendu_memoire = 3s;
};

}  // namespace ls
