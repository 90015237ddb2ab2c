// Waiting in tests for a state that announces itself by no signal (a flag of
// a library, a count only readable from outside). Where the code under test
// gives a callback, a future or a condition variable, wait on that instead.
#pragma once

#include <chrono>
#include <thread>

namespace ls::test {

// True once `predicat` holds, false if it still does not after `limite`.
// Looks again after yielding the processor, with no fixed pause: the limit
// only bounds a wait that would otherwise hang the test run.
template <class P>
bool attendre_que(P&& predicat, std::chrono::milliseconds limite = std::chrono::seconds(20)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!predicat()) {
    if (std::chrono::steady_clock::now() >= fin) return predicat();
    std::this_thread::yield();
  }
  return true;
}

}  // namespace ls::test
