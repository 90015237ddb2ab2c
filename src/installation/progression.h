// The `progression-jeu` events of one update: the step names and the
// download throttle shared by every download of an attempt.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "etat/evenements.h"

namespace ls {

// Where the engine sends its events; the command hands the shell's emission.
using Emetteur = std::function<void(const ProgressionJeu&)>;

// One event; the counts stay 0 for every step but `telechargement`.
void emettre_progression(const Emetteur& emettre, std::string_view etape, uint64_t fichiers_faits = 0,
                         uint64_t fichiers_total = 0, uint64_t octets_faits = 0, uint64_t octets_total = 0);

// The download counts of one attempt and their throttle: at most one
// `telechargement` event per period for the whole attempt, however many
// downloads offer one. The counts are read and the event emitted under the
// lock, so that successive events never show a count going back.
class Cadence {
 public:
  // The period starts now: the first throttled event comes no sooner than `periode` from here.
  Cadence(const Emetteur& emettre, std::chrono::milliseconds periode, uint64_t fichiers_total, uint64_t octets_total);

  // Any thread. Each adds to its count, then offers a throttled event.
  void ajouter_octets(uint64_t n);
  void ajouter_fichier();

  // More bytes to transfer than announced: a file fetched whole after its patch failed.
  void agrandir_total(uint64_t n);

  // The closing event, not throttled.
  void emettre_final();

  uint64_t fichiers_faits() const { return fichiers_faits_.load(); }
  uint64_t octets_faits() const { return octets_faits_.load(); }

 private:
  void offrir();
  void emettre_verrouille();

  const Emetteur& emettre_;
  std::chrono::milliseconds periode_;
  uint64_t fichiers_total_;
  uint64_t octets_total_;  // under the lock
  std::atomic<uint64_t> fichiers_faits_{0};
  std::atomic<uint64_t> octets_faits_{0};
  std::mutex verrou_;
  std::chrono::steady_clock::time_point dernier_;
};

}  // namespace ls
