// A one-shot server on 127.0.0.1 that records the exact request head it
// receives and sends back a fixed answer: for what cpp-httplib hides or
// mishandles (a POST without Content-Length makes it wait for the end of the
// connection).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace ls::test {

class ServeurBrut {
 public:
  explicit ServeurBrut(std::string reponse) : reponse_(std::move(reponse)) {
    ecoute_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(ecoute_, 4);
    socklen_t n = sizeof a;
    ::getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    fil_ = std::thread([this] { servir(); });
  }
  ~ServeurBrut() {
    arret_ = true;
    fil_.join();
    ::close(ecoute_);
  }
  int port() const { return port_; }
  // The request head, up to and including the empty line; waits for it.
  std::string tete() { return tete_.get_future().get(); }

 private:
  void servir() {
    pollfd p{ecoute_, POLLIN, 0};
    while (!arret_ && ::poll(&p, 1, 20) <= 0) {
    }
    if (arret_) return tete_.set_value({});
    int c = ::accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string recu;
    char tampon[4096];
    pollfd q{c, POLLIN, 0};
    while (recu.find("\r\n\r\n") == std::string::npos && !arret_) {
      if (::poll(&q, 1, 20) <= 0) continue;
      ssize_t n = ::read(c, tampon, sizeof tampon);
      if (n <= 0) break;
      recu.append(tampon, static_cast<size_t>(n));
    }
    tete_.set_value(recu.substr(0, recu.find("\r\n\r\n") + 4));
    (void)!::write(c, reponse_.data(), reponse_.size());
    ::close(c);
  }

  std::string reponse_;
  int ecoute_ = -1;
  int port_ = 0;
  std::atomic<bool> arret_ = false;
  std::promise<std::string> tete_;
  std::thread fil_;
};

}  // namespace ls::test
