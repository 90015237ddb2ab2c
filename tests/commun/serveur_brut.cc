/*
 * Serves scripted TCP conversations to tests. `ServeurBrut` accepts on one thread and gives each
 * connection a thread that runs the test's `traitement` on a `Connexion`; the heads read there are
 * recorded in the server. The mutex `m_` guards the state these threads share, and one condition
 * variable announces both a new head and the stop. `EcouteMuette` uses the same listening step but
 * starts no thread.
 */
#include "commun/serveur_brut.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace ls::test {

namespace {
// The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
bool meme_nom(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A socket listening on 127.0.0.1 on a port the system chose, with at most
// `file` connections waiting to be accepted; `port` receives that port.
int ecouter(int file, int& port, const char* quoi) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t longueur = sizeof adresse;
  // The port is still 0 here, which asks the system for a free one; getsockname then reads back
  // its choice.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || ::listen(fd, file) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&adresse), &longueur) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string(quoi) + " : écoute impossible");
  }
  port = ntohs(adresse.sin_port);
  return fd;
}
}  // namespace

std::string Connexion::lire_tete() {
  for (;;) {
    // Looks in the buffer before receiving, since an earlier read may already have brought this
    // head. What follows the blank line stays for lire() or the next head.
    if (auto fin = tampon_.find("\r\n\r\n"); fin != std::string::npos) {
      std::string tete = tampon_.substr(0, fin + 4);
      tampon_.erase(0, fin + 4);
      serveur_.noter_tete(tete);
      return tete;
    }
    char bloc[4096];
    ssize_t n = ::recv(fd_, bloc, sizeof bloc, 0);
    if (n < 0 && errno == EINTR) continue;
    // A head cut short by the close is neither returned nor recorded.
    if (n <= 0) return {};
    tampon_.append(bloc, static_cast<size_t>(n));
  }
}

std::string Connexion::lire(size_t n) {
  while (tampon_.size() < n) {
    char bloc[4096];
    ssize_t lu = ::recv(fd_, bloc, sizeof bloc, 0);
    if (lu < 0 && errno == EINTR) continue;
    if (lu <= 0) break;
    tampon_.append(bloc, static_cast<size_t>(lu));
  }
  // One recv can bring more than was asked. With n = 10, 4 bytes buffered and 20 received, this
  // returns 10 and keeps 14.
  std::string corps = tampon_.substr(0, n);
  tampon_.erase(0, corps.size());
  return corps;
}

bool Connexion::envoyer(std::string_view octets) {
  while (!octets.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and could kill the
    // test process. A send may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd_, octets.data(), octets.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    octets.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Connexion::attendre(std::chrono::milliseconds duree) {
  std::unique_lock g(serveur_.m_);
  // wait_for gives the predicate's last value, so the negation is true when the time ran out
  // without a stop.
  return !serveur_.cv_.wait_for(g, duree, [&] { return serveur_.arret_; });
}

void Connexion::se_taire() {
  std::unique_lock g(serveur_.m_);
  serveur_.cv_.wait(g, [&] { return serveur_.arret_; });
}

ServeurBrut::ServeurBrut(Traitement traitement) : traitement_(std::move(traitement)) {
  ecoute_ = ecouter(512, port_, "serveur de test");
  // Started in the body, once the socket listens and the members declared after `accepteur_`,
  // which the thread uses, are constructed.
  accepteur_ = std::thread([this] { accepter(); });
}

ServeurBrut::~ServeurBrut() {
  {
    std::lock_guard g(m_);
    arret_ = true;
    // Wakes the threads blocked in accept() or recv().
    ::shutdown(ecoute_, SHUT_RDWR);
    // Only shut down, not closed: the connection's own thread still uses the descriptor and closes
    // it at its end.
    for (int fd : ouvertes_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  // Joined outside the lock, which the threads need in order to finish.
  accepteur_.join();
  for (auto& f : fils_) f.join();  // no new thread once the acceptor is gone
  ::close(ecoute_);
}

void ServeurBrut::accepter() {
  for (;;) {
    int fd = ::accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
    // Taken before looking at `arret_`: a connection is either refused here or listed in
    // `ouvertes_` in time for the destructor to shut it down.
    std::lock_guard g(m_);
    if (arret_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    ++connexions_;
    ouvertes_.push_back(fd);
    fils_.emplace_back([this, fd] {
      Connexion c(*this, fd);
      traitement_(c);
      std::lock_guard g(m_);
      // Removed before the close and under the same lock: once closed, the number can be given to
      // another socket, which the destructor would then shut down.
      std::erase(ouvertes_, fd);
      ::close(fd);
    });
  }
}

void ServeurBrut::noter_tete(std::string tete) {
  {
    std::lock_guard g(m_);
    tetes_.push_back(std::move(tete));
  }
  // Wakes all waiters, as they wait for different things on this variable: a number of heads, or
  // the stop.
  cv_.notify_all();
}

bool ServeurBrut::attendre_tetes(size_t n, std::chrono::milliseconds limite) const {
  std::unique_lock g(m_);
  return cv_.wait_for(g, limite, [&] { return tetes_.size() >= n; });
}

std::string ServeurBrut::url(std::string_view chemin) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(chemin);
}

std::vector<std::string> ServeurBrut::tetes() const {
  std::lock_guard g(m_);
  return tetes_;
}

int ServeurBrut::connexions() const {
  std::lock_guard g(m_);
  return connexions_;
}

ServeurBrut::Traitement repondre_toujours(std::string reponse) {
  return [reponse](Connexion& c) {
    while (!c.lire_tete().empty()) {
      if (!c.envoyer(reponse)) return;
    }
  };
}

ServeurBrut::Traitement repondre_une_fois(std::string reponse) {
  return [reponse](Connexion& c) {
    if (!c.lire_tete().empty()) c.envoyer(reponse);
  };
}

EcouteMuette::EcouteMuette(int file) { ecoute_ = ecouter(file, port_, "écoute muette"); }

EcouteMuette::~EcouteMuette() {
  for (int fd : bouchons_) ::close(fd);
  ::close(ecoute_);
}

std::string EcouteMuette::url(std::string_view chemin) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(chemin);
}

void EcouteMuette::saturer() {
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  adresse.sin_port = htons(static_cast<uint16_t>(port_));
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, so that connect() returns at once even for the attempts that will not
    // complete.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse);
    bouchons_.push_back(c);
  }
  // The first handshake completes (its socket turns writable) and takes the
  // queue's only place; the kernel drops the SYNs that come after it.
  pollfd p{bouchons_.front(), POLLOUT, 0};
  if (::poll(&p, 1, 20000) != 1) throw std::runtime_error("écoute muette : la file ne s'est pas remplie");
}

std::string ligne_de_requete(const std::string& tete) { return tete.substr(0, tete.find("\r\n")); }

std::vector<std::string> valeurs(const std::string& tete, std::string_view nom) {
  std::vector<std::string> trouvees;
  // Starts at the end of the request line, which is thus not searched. `debut` is the line break
  // before the header looked at.
  size_t debut = tete.find("\r\n");
  while (debut != std::string::npos && debut + 2 < tete.size()) {
    size_t fin = tete.find("\r\n", debut + 2);
    // For "GET / HTTP/1.1" then "Host: a", `debut` is 14 and `fin` 23: the line starts at 16 and
    // is 23 - 14 - 2 = 7 long.
    std::string_view ligne(tete.data() + debut + 2, (fin == std::string::npos ? tete.size() : fin) - debut - 2);
    if (auto p = ligne.find(':'); p != std::string_view::npos && meme_nom(ligne.substr(0, p), nom)) {
      std::string_view v = ligne.substr(p + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      trouvees.emplace_back(v);
    }
    debut = fin;
  }
  return trouvees;
}

}  // namespace ls::test
