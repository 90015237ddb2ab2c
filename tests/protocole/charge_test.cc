// Hundreds of requests at once must not cost hundreds of threads: relayed
// calls wait in the HTTP client's event loop and file reads queue on the
// blocking pool. Bounds, not speed, are checked here.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "commun/serveur.h"
#include "protocole/aides.h"

namespace ls::protocole {
namespace {

using namespace std::chrono_literals;

// Entries of a /proc/self directory; for "fd", only descriptors that are not
// sockets when `sans_sockets` (sockets are the HTTP client's connections and
// the test server's own, counted apart).
int compter(const char* dossier, bool sans_sockets = false) {
  int n = 0;
  DIR* d = ::opendir(dossier);
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (sans_sockets) {
      char cible[256] = {};
      std::string lien = std::string(dossier) + "/" + e->d_name;
      ssize_t l = ::readlink(lien.c_str(), cible, sizeof cible - 1);
      if (l > 0 && std::string_view(cible, static_cast<size_t>(l)).starts_with("socket:")) continue;
    }
    ++n;
  }
  ::closedir(d);
  return n - (sans_sockets ? 1 : 0);  // the directory's own descriptor
}

// Samples the process until stopped and keeps the highest counts.
class Releve {
 public:
  Releve()
      : fil_([this] {
          while (!arret_) {
            fils_max_ = std::max(fils_max_.load(), compter("/proc/self/task"));
            fd_max_ = std::max(fd_max_.load(), compter("/proc/self/fd", true));
            std::this_thread::sleep_for(2ms);  // a sampling period, not a wait for anything
          }
        }) {}
  ~Releve() { arreter(); }
  void arreter() {
    arret_ = true;
    if (fil_.joinable()) fil_.join();
  }
  int fils_max() const { return fils_max_; }
  int fd_max() const { return fd_max_; }

 private:
  std::atomic<bool> arret_ = false;
  std::atomic<int> fils_max_ = 0, fd_max_ = 0;
  std::thread fil_;
};

TEST(Charge, TroisCentsRequetesSimultaneesNombreDeFilsBorne) {
  test::Serveur serveur;
  serveur.srv.new_task_queue = [] { return new httplib::ThreadPool(8); };
  serveur.srv.set_keep_alive_max_count(1);  // a worker never idles on a kept-alive connection
  serveur.srv.Get("/v2/api/lent/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    // A slow server, so that the requests pile up in the launcher's real
    // network stack, whose threads and descriptors are what is counted.
    std::this_thread::sleep_for(20ms);
    res.set_content("reponse " + req.matches[1].str(), "text/plain");
  });
  serveur.demarrer();

  test::Racine racine;
  constexpr int kFichiers = 150, kRelais = 150;
  for (int i = 0; i < kFichiers; ++i) racine.ecrire("f/" + std::to_string(i) + ".txt", "fichier " + std::to_string(i));
  auto etat = test::creer_etat(serveur.url("/v2/"), racine.chemin(), test::Diag::Non);

  Releve releve;
  std::mutex m;
  std::condition_variable cv;
  int recues = 0, justes = 0;
  auto repondeur = [&](std::string attendu) {
    return [&, attendu](ReponseJeu r) {
      std::lock_guard g(m);
      ++recues;
      if (r.statut == 200 && r.corps == attendu) ++justes;
      cv.notify_all();
    };
  };
  // Interleaved, as a page loading its assets while it talks to its server.
  for (int i = 0; i < std::max(kFichiers, kRelais); ++i) {
    if (i < kRelais) {
      servir_jeu(test::requete("jeu://localhost/api/lent/" + std::to_string(i)), ContexteJeu{etat},
                 repondeur("reponse " + std::to_string(i)));
    }
    if (i < kFichiers) {
      servir_jeu(test::requete("jeu://localhost/f/" + std::to_string(i) + ".txt"), ContexteJeu{etat},
                 repondeur("fichier " + std::to_string(i)));
    }
  }
  {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, 120s, [&] { return recues == kFichiers + kRelais; })) << recues << " réponses";
    EXPECT_EQ(justes, kFichiers + kRelais);
  }
  releve.arreter();
  // Test server (listener + 8 workers), 3 clients, pool, timers, sampler and
  // main: about twenty. One thread per request would be hundreds.
  EXPECT_LT(releve.fils_max(), 64);
  EXPECT_LT(releve.fd_max(), 64);
  RecordProperty("fils_max", releve.fils_max());
  RecordProperty("descripteurs_hors_sockets_max", releve.fd_max());
}

// The handler returns before the server has answered: the server holds its
// answer until the call has returned (or for 10 s, and then the order shows it).
TEST(Charge, ServirJeuRendLaMainSansAttendreLeServeur) {
  std::mutex m;
  std::condition_variable cv;
  bool rendu = false;
  test::Serveur serveur;
  auto retenir = [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock g(m);
    cv.wait_for(g, 10s, [&] { return rendu; });
    res.set_content(R"({"build":"42"})", "application/json");
  };
  serveur.srv.Get("/v2/api/x", retenir);
  serveur.srv.Get("/v2/version.json", retenir);
  serveur.demarrer();
  test::Racine racine;
  racine.ecrire("index.html", "accueil");

  for (const char* uri : {"jeu://localhost/api/x", "jeu://localhost/"}) {
    SCOPED_TRACE(uri);
    {
      std::lock_guard g(m);
      rendu = false;
    }
    auto etat = test::creer_etat(serveur.url("/v2/"), racine.chemin(), test::Diag::Non);
    etat->poser_build_pret("42");
    std::atomic<bool> repondu_avant = false;
    std::promise<ReponseJeu> promesse;
    servir_jeu(test::requete(uri), ContexteJeu{etat}, [&](ReponseJeu r) {
      {
        std::lock_guard g(m);
        repondu_avant = !rendu;
      }
      promesse.set_value(std::move(r));
    });
    {
      std::lock_guard g(m);
      rendu = true;
      cv.notify_all();
    }
    auto futur = promesse.get_future();
    ASSERT_EQ(futur.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(futur.get().statut, 200);
    EXPECT_FALSE(repondu_avant.load());
  }
}

}  // namespace
}  // namespace ls::protocole
