#include "socle/taches.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "socle/appels_systeme.h"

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
      plateforme::nommer_fil("ls-bloquant");
      impl_->boucle();
    });
  }
}

void Pool::pour_chaque(size_t n, const std::function<void(size_t)>& f) {
  std::atomic<size_t> suivant{0};
  std::vector<std::future<void>> fins;
  const size_t fils = std::min(n, impl_->fils.size());
  fins.reserve(fils);
  // Every job uses this frame: all of them end before an error leaves it,
  // even one from submitting the next job.
  auto attendre_tous = [&] {
    for (auto& fin : fins) fin.wait();
  };
  try {
    for (size_t k = 0; k < fils; ++k) {
      fins.push_back(executer([&] {
        try {
          for (size_t i; (i = suivant.fetch_add(1)) < n;) f(i);
        } catch (...) {
          suivant = n;
          throw;
        }
      }));
    }
  } catch (...) {
    suivant = n;
    attendre_tous();
    throw;
  }
  attendre_tous();
  for (auto& fin : fins) fin.get();
}

Pool::~Pool() {
  {
    std::lock_guard g(impl_->m);
    impl_->arret = true;
  }
  impl_->cv.notify_all();
  for (auto& f : impl_->fils) f.join();
}

void Pool::soumettre_devant(std::function<void()> travail) {
  {
    std::lock_guard g(impl_->m);
    impl_->file.push_front(std::move(travail));
  }
  impl_->cv.notify_one();
}

void Pool::soumettre(std::function<void()> travail) {
  {
    std::lock_guard g(impl_->m);
    impl_->file.push_back(std::move(travail));
  }
  impl_->cv.notify_one();
}

struct Minuteries::Impl {
  using Monotone = std::chrono::steady_clock;
  std::mutex m;
  std::condition_variable cv;
  // Ordered by deadline, then by token so that equal deadlines keep their order.
  std::map<std::pair<Monotone::time_point, Jeton>, std::function<void()>> echeances;
  std::map<Jeton, Monotone::time_point> index;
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
      if (Monotone::now() < echeance) {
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
    plateforme::nommer_fil("ls-minuteries");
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
  auto echeance = Impl::Monotone::now() + delai;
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
  // Sized for hashing and file writes, which keep a processor busy: one
  // thread per core, two at least. More only helps while some wait on the
  // disk, which writes into the page cache seldom do; on two cores, two more
  // threads competing with the network threads made an install of thousands
  // of small files about a tenth slower. Never destroyed: jobs may still run
  // at exit.
  static Pool* pool = new Pool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

Minuteries& minuteries() {
  static Minuteries* m = new Minuteries();
  return *m;
}

void lancer(std::function<void()> tache) {
  std::thread([t = std::move(tache)] {
    plateforme::nommer_fil("ls-tache");
    t();
  }).detach();
}

void pause(std::chrono::milliseconds duree) { std::this_thread::sleep_for(duree); }

namespace {

// Shared with every `fini`, which may run after `entrelacer` has returned.
struct Entrelacement {
  std::mutex m;
  std::condition_variable cv;
  size_t n = 0, max = 1, suivant = 0, en_cours = 0, finis = 0;
  bool demarreur = false;  // some thread is in the starting loop
  const std::function<void(size_t, std::function<void()>)>* demarrer = nullptr;
};

// Only one thread starts jobs at a time; a `fini` arriving meanwhile (even
// from inside `demarrer`, on the same thread) leaves its free slot to that
// loop instead of recursing.
void demarrer_suivants(const std::shared_ptr<Entrelacement>& e) {
  std::unique_lock g(e->m);
  if (e->demarreur) return;
  e->demarreur = true;
  while (e->suivant < e->n && e->en_cours < e->max) {
    size_t i = e->suivant++;
    ++e->en_cours;
    g.unlock();
    (*e->demarrer)(i, [e] {
      {
        std::lock_guard g2(e->m);
        --e->en_cours;
        ++e->finis;
      }
      demarrer_suivants(e);
    });
    g.lock();
  }
  e->demarreur = false;
  // Only the very end concerns the waiting caller: waking it at every job
  // would cost a thread switch per job for nothing.
  if (e->finis == e->n) e->cv.notify_all();
}

}  // namespace

void entrelacer(size_t n, size_t max, const std::function<void(size_t, std::function<void()>)>& demarrer) {
  if (n == 0) return;
  auto e = std::make_shared<Entrelacement>();
  e->n = n;
  e->max = max == 0 ? 1 : max;
  e->demarrer = &demarrer;
  demarrer_suivants(e);
  // `demarrer` belongs to our caller: no loop may still be using it.
  std::unique_lock g(e->m);
  e->cv.wait(g, [&] { return e->finis == n && !e->demarreur; });
}

}  // namespace ls::taches
