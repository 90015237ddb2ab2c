// An in-process server on 127.0.0.1 for these tests. tests/commun/serveur.h
// waits with Server::wait_until_ready, which Debian's cpp-httplib 0.11 lacks;
// this one waits on is_running instead.
#pragma once

#include <httplib.h>

#include <chrono>
#include <thread>

namespace ls::test {

class ServeurLocal {
 public:
  httplib::Server srv;

  // Register routes on `srv` first.
  void demarrer() {
    port_ = srv.bind_to_any_port("127.0.0.1");
    fil_ = std::thread([this] { srv.listen_after_bind(); });
    // The socket already listens after the bind; this only lets the accept loop start.
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServeurLocal() {
    srv.stop();
    if (fil_.joinable()) fil_.join();
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::thread fil_;
};

}  // namespace ls::test
