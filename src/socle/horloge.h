// The clock of the launcher's own waits: the pause between two attempts of
// an update, the time limit of the wait for a game folder's update lock.
// Real by default (Delais::horloge); a test puts in a clock of its own that
// advances at once, so that such a wait neither takes its real time nor
// depends on the machine's speed.
#pragma once

#include <chrono>

namespace ls {

class Horloge {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~Horloge() = default;
  virtual Instant maintenant() = 0;
  // Suspends the calling command task (never a pool or event thread).
  virtual void dormir(std::chrono::milliseconds duree) = 0;
};

// steady_clock and a real sleep.
Horloge& horloge_reelle();

}  // namespace ls
