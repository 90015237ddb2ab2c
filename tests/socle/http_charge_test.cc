// Many transfers at once hold no thread each, and each client keeps its own pool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "outils_http.h"
#include "commun/processus.h"
#include "commun/serveur_brut.h"

namespace ls::test {
namespace {

// One thread for all connections: answers each request `delai` after it
// arrived (body: the request's path), then closes the connection.
class ServeurLent {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back for url().
  // The thread starts last because boucle() uses the listening socket from its first round.
  explicit ServeurLent(std::chrono::milliseconds delai) : delai_(delai) {
    ecoute_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    ::bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(ecoute_, 1024);
    ::getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    fil_ = std::thread([this] { boucle(); });
  }
  // The order matters: connexions_ has no lock and belongs to the thread while it runs, so the
  // join comes before the map is walked. The thread sees arret_ within about one 5 ms poll
  // timeout, and connections still waiting for their answer are closed unanswered.
  ~ServeurLent() {
    arret_ = true;
    fil_.join();
    for (auto& [fd, c] : connexions_) ::close(fd);
    ::close(ecoute_);
  }
  std::string url(const std::string& chemin) const { return "http://127.0.0.1:" + std::to_string(port_) + chemin; }
  int servies() const { return servies_; }

 private:
  using Horloge = std::chrono::steady_clock;
  // A connection first gathers its request in `lu`; `echeance` stays empty until the head is
  // complete, then holds the moment to answer.
  struct Etat {
    std::string lu;
    std::optional<Horloge::time_point> echeance;
  };
  std::chrono::milliseconds delai_;
  int ecoute_ = -1, port_ = 0;
  std::atomic<bool> arret_ = false;
  std::atomic<int> servies_ = 0;
  std::map<int, Etat> connexions_;
  std::thread fil_;

  // A round polls, accepts, reads, then answers what is due. The 5 ms poll timeout matters because
  // a deadline passing wakes no descriptor: it bounds how late an answer or a stop can be.
  void boucle() {
    while (!arret_) {
      std::vector<pollfd> fds{{ecoute_, POLLIN, 0}};
      for (auto& [fd, c] : connexions_) {
        // Connections already waiting for their deadline are left out: unread bytes or a hangup
        // there would make poll return at once, round after round.
        if (!c.echeance) fds.push_back({fd, POLLIN, 0});
      }
      ::poll(fds.data(), fds.size(), 5);
      // The listening socket is non-blocking, so this empties the accept queue and stops at the
      // first failure. Indexing the map creates the empty state; the new connection is polled from
      // the next round.
      for (int fd; (fd = ::accept4(ecoute_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) connexions_[fd];
      // Index 0 is the listening socket, already handled above.
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        auto& c = connexions_[fds[i].fd];
        char bloc[4096];
        ssize_t n = ::recv(fds[i].fd, bloc, sizeof bloc, 0);
        if (n == 0) {  // gone before asking anything
          ::close(fds[i].fd);
          // The kernel may give the same number to a later connection, which must not inherit this
          // one's state.
          connexions_.erase(fds[i].fd);
          continue;
        }
        if (n > 0) c.lu.append(bloc, static_cast<size_t>(n));
        // The search covers all the bytes gathered so far, so a head split over several reads is
        // still recognised.
        if (c.lu.find("\r\n\r\n") != std::string::npos) c.echeance = Horloge::now() + delai_;
      }
      auto maintenant = Horloge::now();
      for (auto it = connexions_.begin(); it != connexions_.end();) {
        if (!it->second.echeance || *it->second.echeance > maintenant) {
          ++it;
          continue;
        }
        // The path lies between the first two spaces: in "GET /n/7 HTTP/1.1" they are at 3 and 8,
        // so debut is 4 and the length 4, giving "/n/7".
        auto debut = it->second.lu.find(' ') + 1;
        std::string chemin = it->second.lu.substr(debut, it->second.lu.find(' ', debut) - debut);
        std::string r = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(chemin.size()) +
                        "\r\n\r\n" + chemin;
        // Small answers fit the socket buffer in one go.
        ::send(it->first, r.data(), r.size(), MSG_NOSIGNAL);
        ::close(it->first);
        ++servies_;
        it = connexions_.erase(it);
      }
    }
  }
};

TEST(HttpCharge, TroisCentsRequetesSimultaneesSansUnFilChacune) {
  constexpr int kN = 300;
  ServeurLent serveur(200ms);
  auto client = creer_client();

  std::mutex m;
  std::condition_variable cv;
  int finies = 0;
  std::vector<std::string> resultats(kN);
  std::atomic<bool> mesure = true;
  // Starts from the count before the observer exists; afterwards the observer is its sole writer,
  // so comparing and then storing loses no update.
  std::atomic<size_t> pic = fils_du_processus();
  std::thread observateur([&] {
    while (mesure) {
      size_t n = fils_du_processus();
      if (n > pic) pic = n;
      std::this_thread::sleep_for(5ms);  // a sampling period, not a wait for anything
    }
  });

  for (int i = 0; i < kN; ++i) {
    http::Requete r;
    r.url = serveur.url("/n/" + std::to_string(i));
    // Does not wait for the answer: the 200 ms delay lets the transfers pile up. `i` is captured
    // by value because the loop has moved on when the callback runs.
    client->recevoir(r, [&, i](Resultat<http::Reponse> rep) {
      std::lock_guard g(m);
      // A failure is stored as text, so the comparison below shows its message instead of a bare
      // mismatch.
      resultats[static_cast<size_t>(i)] = rep ? rep->corps : "échec : " + rep.error();
      ++finies;
      cv.notify_all();
    });
  }
  {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, kGarde, [&] { return finies == kN; })) << finies << " finies sur " << kN;
  }
  mesure = false;
  observateur.join();

  // Each answer carries its own path, so a body delivered to the wrong request would show here.
  for (int i = 0; i < kN; ++i) EXPECT_EQ(resultats[static_cast<size_t>(i)], "/n/" + std::to_string(i));
  EXPECT_EQ(serveur.servies(), kN);
  // Test runner, servers, observer and one event thread: far below one per request.
  EXPECT_LT(pic.load(), 40u);
}

TEST(HttpCharge, ChaqueClientGardeSonPropreBassin) {
  ServeurBrut serveur(repondre_toujours(reponse_http("200 OK", "", "ok")));
  auto a = creer_client();
  auto b = creer_client();

  // These calls run one after the other, so the first connection is idle again and can be reused
  // by the second.
  ASSERT_TRUE(recevoir(*a, serveur.url("/a1")));
  ASSERT_TRUE(recevoir(*a, serveur.url("/a2")));
  EXPECT_EQ(serveur.connexions(), 1) << "le client A réutilise sa connexion";
  ASSERT_TRUE(recevoir(*b, serveur.url("/b1")));
  EXPECT_EQ(serveur.connexions(), 2) << "le client B n'emprunte pas celle de A";
  ASSERT_TRUE(recevoir(*a, serveur.url("/a3")));
  ASSERT_TRUE(recevoir(*b, serveur.url("/b2")));
  // Still two after both clients have come back: using one pool did not cost the other its
  // connection.
  EXPECT_EQ(serveur.connexions(), 2);
  EXPECT_EQ(serveur.tetes().size(), 5u);
}

}  // namespace
}  // namespace ls::test
