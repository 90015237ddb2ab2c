// An in-process cpp-httplib server on 127.0.0.1 (port chosen by the system),
// plain or TLS (ServeurHttplib<httplib::SSLServer>). Test binaries link
// cpp-httplib with its own compile definitions through ls_essais_commun.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>
#include <utility>

#include "commun/attendre.h"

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
  ServeurHttplib(const ServeurHttplib&) = delete;
  ServeurHttplib& operator=(const ServeurHttplib&) = delete;

  // Register routes on `srv` first, then call demarrer().
  void demarrer() {
    port_ = srv.bind_to_any_port("127.0.0.1");
    fil_ = std::thread([this] { srv.listen_after_bind(); });
    // cpp-httplib 0.11 (Debian 12) has no wait_until_ready() and no signal of its own.
    attendre_que([this] { return srv.is_running(); });
  }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `chemin`.
  std::string url(const std::string& chemin = "/", const std::string& schema = "http") const {
    return schema + "://127.0.0.1:" + std::to_string(port_) + chemin;
  }

 private:
  int port_ = 0;
  std::thread fil_;
};

using Serveur = ServeurHttplib<>;

}  // namespace ls::test
