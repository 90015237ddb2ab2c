// cpp-httplib on 127.0.0.1, plain or TLS. The shared tests/commun/serveur.h
// calls Server::wait_until_ready(), which the installed cpp-httplib (0.11)
// lacks; this one waits on is_running() instead.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace ls::test {

template <class S = httplib::Server>
class ServeurHttplib {
 public:
  S srv;

  template <class... A>
  explicit ServeurHttplib(A&&... a) : srv(std::forward<A>(a)...) {}
  ~ServeurHttplib() {
    srv.stop();
    if (fil_.joinable()) fil_.join();
  }

  // Register routes on `srv` first.
  void demarrer() {
    port_ = srv.bind_to_any_port("127.0.0.1");
    fil_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int port() const { return port_; }
  std::string url(const std::string& chemin, const std::string& schema = "http") const {
    return schema + "://127.0.0.1:" + std::to_string(port_) + chemin;
  }

 private:
  int port_ = 0;
  std::thread fil_;
};

}  // namespace ls::test
