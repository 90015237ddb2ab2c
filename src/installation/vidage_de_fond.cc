/*
 * A polling thread compares a byte counter with the last flushed count and runs the flush callback
 * outside the lock, which guards the stop flag.
 */
#include "installation/vidage_de_fond.h"

#include <chrono>

#include "socle/appels_systeme.h"

namespace ls {

// Often enough to follow a fast disk: at 1 GB/s, one look per 32 MB.
constexpr auto kRegard = std::chrono::milliseconds(30);

// `fil_` is declared last, so the thread starts once the other members are built.
VidageDeFond::VidageDeFond(std::function<uint64_t()> octets, uint64_t pas, std::function<void()> vider)
    : octets_(std::move(octets)), pas_(pas), vider_(std::move(vider)), vide_jusqu_a_(octets_()), fil_([this] {
        boucle();
      }) {}

VidageDeFond::~VidageDeFond() {
  {
    std::lock_guard garde(verrou_);
    arret_ = true;
  }
  arreter_.notify_all();
  fil_.join();
}

void VidageDeFond::boucle() {
  plateforme::nommer_fil("ls-vidage");
  std::unique_lock garde(verrou_);
  while (!arreter_.wait_for(garde, kRegard, [&] { return arret_; })) {
    uint64_t faits = octets_();
    if (faits < vide_jusqu_a_ + pas_) continue;
    vide_jusqu_a_ = faits;
    // Unlocked, so the destructor can raise the flag mid-flush; the next wait tests it first.
    garde.unlock();
    vider_();
    garde.lock();
  }
}

}  // namespace ls
