#include "socle/taches.h"

#include <pthread.h>

#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace ls::taches {

struct Pool::Impl {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> file;
  std::vector<std::thread> fils;
  bool arret = false;

  void boucle() {
    for (;;) {
      std::function<void()> travail;
      {
        std::unique_lock g(m);
        cv.wait(g, [&] { return arret || !file.empty(); });
        if (file.empty()) return;
        travail = std::move(file.front());
        file.pop_front();
      }
      travail();
    }
  }
};

Pool::Pool(unsigned threads) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    impl_->fils.emplace_back([this] {
      pthread_setname_np(pthread_self(), "ls-bloquant");
      impl_->boucle();
    });
  }
}

Pool::~Pool() {
  {
    std::lock_guard g(impl_->m);
    impl_->arret = true;
  }
  impl_->cv.notify_all();
  for (auto& f : impl_->fils) f.join();
}

void Pool::soumettre(std::function<void()> travail) {
  {
    std::lock_guard g(impl_->m);
    impl_->file.push_back(std::move(travail));
  }
  impl_->cv.notify_one();
}

struct Minuteries::Impl {
  using Horloge = std::chrono::steady_clock;
  std::mutex m;
  std::condition_variable cv;
  // Ordered by deadline, then by token so that equal deadlines keep their order.
  std::map<std::pair<Horloge::time_point, Jeton>, std::function<void()>> echeances;
  std::map<Jeton, Horloge::time_point> index;
  Jeton suivant = 1;
  bool arret = false;
  std::thread fil;

  void boucle() {
    std::unique_lock g(m);
    while (!arret) {
      if (echeances.empty()) {
        cv.wait(g);
        continue;
      }
      auto premiere = echeances.begin();
      // A copy: annuler() may erase this node while we wait.
      const auto echeance = premiere->first.first;
      if (Horloge::now() < echeance) {
        cv.wait_until(g, echeance);
        continue;
      }
      auto rappel = std::move(premiere->second);
      index.erase(premiere->first.second);
      echeances.erase(premiere);
      g.unlock();
      rappel();
      g.lock();
    }
  }
};

Minuteries::Minuteries() : impl_(std::make_unique<Impl>()) {
  impl_->fil = std::thread([this] {
    pthread_setname_np(pthread_self(), "ls-minuteries");
    impl_->boucle();
  });
}

Minuteries::~Minuteries() {
  {
    std::lock_guard g(impl_->m);
    impl_->arret = true;
  }
  impl_->cv.notify_all();
  impl_->fil.join();
}

Minuteries::Jeton Minuteries::apres(std::chrono::milliseconds delai, std::function<void()> rappel) {
  std::lock_guard g(impl_->m);
  Jeton j = impl_->suivant++;
  auto echeance = Impl::Horloge::now() + delai;
  impl_->echeances.emplace(std::make_pair(echeance, j), std::move(rappel));
  impl_->index.emplace(j, echeance);
  impl_->cv.notify_all();
  return j;
}

bool Minuteries::annuler(Jeton jeton) {
  std::lock_guard g(impl_->m);
  auto it = impl_->index.find(jeton);
  if (it == impl_->index.end()) return false;
  impl_->echeances.erase(std::make_pair(it->second, jeton));
  impl_->index.erase(it);
  return true;
}

Pool& bloquant() {
  // Sized for hashing and file writes: more threads than cores only helps while
  // some of them wait on the disk. Never destroyed: jobs may still run at exit.
  static Pool* pool = new Pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

Minuteries& minuteries() {
  static Minuteries* m = new Minuteries();
  return *m;
}

void lancer(std::function<void()> tache) {
  std::thread([t = std::move(tache)] {
    pthread_setname_np(pthread_self(), "ls-tache");
    t();
  }).detach();
}

void pause(std::chrono::milliseconds duree) { std::this_thread::sleep_for(duree); }

void entrelacer(size_t n, size_t max, const std::function<void(size_t, std::function<void()>)>& demarrer) {
  if (n == 0) return;
  if (max == 0) max = 1;
  std::mutex m;
  std::condition_variable cv;
  size_t en_cours = 0, finis = 0;
  for (size_t i = 0; i < n; ++i) {
    {
      std::unique_lock g(m);
      cv.wait(g, [&] { return en_cours < max; });
      ++en_cours;
    }
    demarrer(i, [&] {
      std::lock_guard g(m);
      --en_cours;
      ++finis;
      cv.notify_all();
    });
  }
  std::unique_lock g(m);
  cv.wait(g, [&] { return finis == n; });
}

}  // namespace ls::taches
