// Cache flushes of the disk while the downloads write: the install's final
// flush then finds the disk's cache nearly empty (plateforme/cache_disque.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace ls {

// While it lives, a thread of its own asks the disk to empty its cache each
// time `octets()` has grown by `pas` since the last request. It waits for
// the disk there, away from the downloads and the pool. The destructor stops
// it (after the request in progress, if any).
class VidageDeFond {
 public:
  VidageDeFond(std::function<uint64_t()> octets, uint64_t pas, std::function<void()> vider);
  ~VidageDeFond();
  VidageDeFond(const VidageDeFond&) = delete;
  VidageDeFond& operator=(const VidageDeFond&) = delete;

 private:
  void boucle();

  const std::function<uint64_t()> octets_;
  const uint64_t pas_;
  const std::function<void()> vider_;
  uint64_t vide_jusqu_a_;  // the count at the last request (at the start: what was there before)
  std::mutex verrou_;
  std::condition_variable arreter_;
  bool arret_ = false;
  std::thread fil_;
};

}  // namespace ls
