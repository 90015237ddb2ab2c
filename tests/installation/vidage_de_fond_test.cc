// The disk's cache flushes requested while the downloads write.
#include "installation/vidage_de_fond.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ls {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kPas = 1000;

// The bytes written so far, and the requests made, as the thread sees them.
struct DisqueSimule {
  std::atomic<uint64_t> octets{0};
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint64_t> vidages;  // the byte count at each request
  bool bloquer = false;           // holds the request in progress until cleared

  void vider() {
    std::unique_lock g(m);
    vidages.push_back(octets.load());
    cv.notify_all();
    cv.wait(g, [&] { return !bloquer; });
  }
  // Waits (with a generous deadline, not a timing check) for `n` requests.
  bool attendre(size_t n) {
    std::unique_lock g(m);
    return cv.wait_for(g, 10s, [&] { return vidages.size() >= n; });
  }
  size_t nombre() {
    std::lock_guard g(m);
    return vidages.size();
  }
};

TEST(VidageDeFond, UneDemandeParPasDOctetsEtAucuneEnDessous) {
  DisqueSimule disque;
  disque.octets = 5 * kPas;  // already there at the start: not to flush again
  {
    VidageDeFond vidage([&] { return disque.octets.load(); }, kPas, [&] { disque.vider(); });
    disque.octets += kPas - 1;
    std::this_thread::sleep_for(200ms);  // several looks of the thread
    EXPECT_EQ(disque.nombre(), 0u);

    disque.octets += 1;
    ASSERT_TRUE(disque.attendre(1));
    // A burst of several steps between two looks asks once.
    disque.octets += 3 * kPas;
    ASSERT_TRUE(disque.attendre(2));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(disque.nombre(), 2u);
  }
  std::lock_guard g(disque.m);
  EXPECT_EQ(disque.vidages, (std::vector<uint64_t>{6 * kPas, 9 * kPas}));
}

TEST(VidageDeFond, SArreteApresLaDemandeEnCours) {
  DisqueSimule disque;
  disque.bloquer = true;
  std::atomic<bool> fini{false};
  std::thread arret;
  {
    auto vidage = std::make_unique<VidageDeFond>([&] { return disque.octets.load(); }, kPas, [&] { disque.vider(); });
    disque.octets = 10 * kPas;
    ASSERT_TRUE(disque.attendre(1));
    arret = std::thread([&] {
      vidage.reset();
      fini = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fini) << "the destructor must wait for the request in progress";
    {
      std::lock_guard g(disque.m);
      disque.bloquer = false;
    }
    disque.cv.notify_all();
    arret.join();
  }
  EXPECT_TRUE(fini);
  EXPECT_EQ(disque.nombre(), 1u);
}

}  // namespace
}  // namespace ls
