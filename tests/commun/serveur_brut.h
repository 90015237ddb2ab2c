// Raw TCP peers on 127.0.0.1 for the cases an HTTP library refuses to
// produce: a head that never comes, a body that stalls or trickles, exact
// bytes with any Content-Encoding, a proxy that reports its request line,
// the exact request head a client sent, a listener that never accepts.
// Each connection of a ServeurBrut runs `traitement` on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ls::test {

class ServeurBrut;

class Connexion {
 public:
  Connexion(ServeurBrut& serveur, int fd) : serveur_(serveur), fd_(fd) {}

  // The request head through its blank line, recorded by the server;
  // empty once the peer has closed the connection (or the server stops).
  std::string lire_tete();
  // Exactly `n` body bytes (fewer if the peer closes first).
  std::string lire(size_t n);
  // False once the peer is gone.
  bool envoyer(std::string_view octets);
  // Sleeps; false at once when the server is stopping.
  bool attendre(std::chrono::milliseconds duree);
  // Blocks until the server stops: a peer that never answers.
  void se_taire();

 private:
  ServeurBrut& serveur_;
  int fd_;
  std::string tampon_;  // bytes read past the last head
};

class ServeurBrut {
 public:
  using Traitement = std::function<void(Connexion&)>;

  explicit ServeurBrut(Traitement traitement);
  ~ServeurBrut();
  ServeurBrut(const ServeurBrut&) = delete;
  ServeurBrut& operator=(const ServeurBrut&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view chemin = "/") const;

  // Every request head received so far, in arrival order.
  std::vector<std::string> tetes() const;
  // Connections accepted so far.
  int connexions() const;
  // Waits until `n` request heads have arrived; false if not within `limite`.
  bool attendre_tetes(size_t n, std::chrono::milliseconds limite = std::chrono::seconds(20)) const;

 private:
  friend class Connexion;
  Traitement traitement_;
  int ecoute_ = -1;
  int port_ = 0;
  std::thread accepteur_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool arret_ = false;
  std::vector<std::thread> fils_;
  std::vector<int> ouvertes_;
  std::vector<std::string> tetes_;
  int connexions_ = 0;

  void accepter();
  void noter_tete(std::string tete);
};

// Answers every request of a connection with the same response, keeping the
// connection open between requests (so that pooled reuse shows).
ServeurBrut::Traitement repondre_toujours(std::string reponse);

// Reads one request head, answers it with `reponse` and closes: a one-shot
// server whose record (tetes()) shows exactly what the client sent.
ServeurBrut::Traitement repondre_une_fois(std::string reponse);

// A listening socket that nobody accepts from: the kernel completes the
// handshakes its queue has room for, and nothing is ever answered.
class EcouteMuette {
 public:
  explicit EcouteMuette(int file = 8);
  ~EcouteMuette();
  EcouteMuette(const EcouteMuette&) = delete;
  EcouteMuette& operator=(const EcouteMuette&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view chemin = "/") const;
  // For a queue of 0 (room for one connection): fills it, so that the kernel
  // drops every further connection attempt, which then never completes.
  // Returns once the queue holds its connection.
  void saturer();

 private:
  int ecoute_ = -1;
  int port_ = 0;
  std::vector<int> bouchons_;
};

// Helpers to read a recorded head.
std::string ligne_de_requete(const std::string& tete);
// Every value of a header, in order, names compared without regard to case.
std::vector<std::string> valeurs(const std::string& tete, std::string_view nom);

}  // namespace ls::test
