// A clock for the launcher's own waits (Delais::horloge) that never waits:
// a pause moves its time on at once. `a_chaque_pause` lets a test act at the
// moment the code under test starts a pause (another update gives up the
// lock, say) instead of guessing that moment with a real sleep.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "socle/horloge.h"

namespace ls::test {

class HorlogeFausse final : public Horloge {
 public:
  // Called on the pausing thread after the time has moved on, the pause's length given.
  std::function<void(std::chrono::milliseconds)> a_chaque_pause;

  Instant maintenant() override {
    std::lock_guard g(m_);
    return maintenant_;
  }
  void dormir(std::chrono::milliseconds duree) override {
    {
      std::lock_guard g(m_);
      maintenant_ += duree;
      ++pauses_;
    }
    if (a_chaque_pause) a_chaque_pause(duree);
  }
  void avancer(std::chrono::milliseconds duree) {
    std::lock_guard g(m_);
    maintenant_ += duree;
  }
  int pauses() const {
    std::lock_guard g(m_);
    return pauses_;
  }

 private:
  mutable std::mutex m_;
  Instant maintenant_{};
  int pauses_ = 0;
};

}  // namespace ls::test
