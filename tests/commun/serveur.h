// An in-process HTTP server on 127.0.0.1 (port chosen by the system) for tests.
// Test binaries link cpp-httplib through ls_test (tests/CMakeLists.txt).
#pragma once

#include <httplib.h>

#include <string>
#include <chrono>
#include <thread>

namespace ls::test {

class Serveur {
 public:
  httplib::Server srv;

  // Register routes on `srv` first, then call demarrer().
  void demarrer() {
    port_ = srv.bind_to_any_port("127.0.0.1");
    fil_ = std::thread([this] { srv.listen_after_bind(); });
    // cpp-httplib 0.11 (Debian 12) has no wait_until_ready().
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Serveur() {
    srv.stop();
    if (fil_.joinable()) fil_.join();
  }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `chemin`.
  std::string url(const std::string& chemin = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + chemin;
  }

 private:
  int port_ = 0;
  std::thread fil_;
};

}  // namespace ls::test
