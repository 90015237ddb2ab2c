/*
 * Supplies the real clock: time comes from the steady clock, unaffected by system time changes,
 * and sleeps go through `taches::pause`.
 */
#include "socle/horloge.h"

#include "socle/taches.h"

namespace ls {

namespace {
class HorlogeReelle final : public Horloge {
 public:
  Instant maintenant() override { return std::chrono::steady_clock::now(); }
  void dormir(std::chrono::milliseconds duree) override { taches::pause(duree); }
};
}  // namespace

Horloge& horloge_reelle() {
  static HorlogeReelle horloge;
  return horloge;
}

}  // namespace ls
