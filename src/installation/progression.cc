/*
 * Adds up finished files and bytes in atomics from several threads, then offers each change to a
 * lock-guarded clock that drops events coming too soon; the closing event skips that clock.
 */
#include "installation/progression.h"

#include <string>

namespace ls {

void emettre_progression(const Emetteur& emettre, std::string_view etape, uint64_t fichiers_faits,
                         uint64_t fichiers_total, uint64_t octets_faits, uint64_t octets_total) {
  // Calling an empty std::function would throw.
  if (!emettre) return;
  emettre(ProgressionJeu{std::string(etape), fichiers_faits, fichiers_total, octets_faits, octets_total});
}

// Only a reference to the emitter is kept, so it must outlive this object.
Cadence::Cadence(const Emetteur& emettre, std::chrono::milliseconds periode, uint64_t fichiers_total,
                 uint64_t octets_total)
    : emettre_(emettre),
      periode_(periode),
      fichiers_total_(fichiers_total),
      octets_total_(octets_total),
      dernier_(std::chrono::steady_clock::now()) {}

void Cadence::ajouter_octets(uint64_t n) {
  octets_faits_.fetch_add(n);
  offrir();
}

void Cadence::ajouter_fichier() {
  fichiers_faits_.fetch_add(1);
  offrir();
}

void Cadence::offrir() {
  std::lock_guard garde(verrou_);
  auto maintenant = std::chrono::steady_clock::now();
  // With a 100 ms period, an offer at 99 ms is dropped, one at 100 passes; dropped counts show in
  // the next event.
  if (maintenant - dernier_ < periode_) return;
  dernier_ = maintenant;
  emettre_verrouille();
}

void Cadence::agrandir_total(uint64_t n) {
  std::lock_guard garde(verrou_);
  octets_total_ += n;
}

void Cadence::emettre_final() {
  std::lock_guard garde(verrou_);
  emettre_verrouille();
}

// Needs `verrou_` held; an emitter calling back into `ajouter_octets` would deadlock.
void Cadence::emettre_verrouille() {
  emettre_progression(emettre_, "telechargement", fichiers_faits_.load(), fichiers_total_, octets_faits_.load(),
                      octets_total_);
}

}  // namespace ls
