/*
 * Sends log text to standard error, or to a sink when one is set; the mutex and the sink are
 * function-local statics, so both exist from first use, even during static initialisation
 * elsewhere.
 */
#include "socle/journal.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace ls::journal {
namespace {

std::mutex& verrou() {
  static std::mutex m;
  return m;
}

std::function<void(std::string_view)>& puits() {
  static std::function<void(std::string_view)> p;
  return p;
}

// One write(2) loop under the lock: stdio buffering could split a long line.
void ecrire_fd(std::string_view octets) {
  while (!octets.empty()) {
    ssize_t n = ::write(STDERR_FILENO, octets.data(), octets.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    octets.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void ecrire(std::string_view texte) {
  std::lock_guard garde(verrou());
  if (puits()) {
    // The sink runs with the lock held and the mutex is not recursive, so it must not log or call
    // capturer.
    puits()(texte);
  } else {
    ecrire_fd(texte);
  }
}

void ligne(std::string_view texte) {
  std::string tout;
  tout.reserve(texte.size() + 1);
  tout.append(texte);
  tout.push_back('\n');
  ecrire(tout);
}

void capturer(std::function<void(std::string_view)> p) {
  std::lock_guard garde(verrou());
  puits() = std::move(p);
}

}  // namespace ls::journal
