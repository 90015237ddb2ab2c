// The small task runtime: a bounded pool for blocking work (hashing, file
// writes, whole-file reads), timers, command tasks and bounded interleaving.
//
// Network waits hold no thread: HTTP transfers are driven by each client's
// own event thread (socle/http.h) and end in callbacks. Only command tasks
// (`maj_jeu`, `maj_lanceur`: at most a handful at once) may block their own
// thread while they wait for downloads or pauses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace ls::taches {

// A fixed number of threads for blocking work; jobs run in submission order,
// but for those submitted with `soumettre_devant`.
class Pool {
 public:
  explicit Pool(unsigned threads);
  ~Pool();  // finishes queued jobs, then joins
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void soumettre(std::function<void()> travail);
  // Queued before every job still waiting: for short jobs that others wait
  // on, such as the start of a download, which must not wait behind the
  // writing of the files already received while the network stands idle.
  void soumettre_devant(std::function<void()> travail);

  // Runs `f` on the pool; the future carries its value (or its exception).
  template <class F>
  auto executer(F f) -> std::future<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto tache = std::make_shared<std::packaged_task<T()>>(std::move(f));
    auto futur = tache->get_future();
    soumettre([tache] { (*tache)(); });
    return futur;
  }

  // Runs `f(i)` for every i in [0, n) on as many of the pool's threads as
  // there are, and returns once all have run, rethrowing the first
  // exception (the indices not yet started are then skipped). It waits for
  // the pool: call it from a command task, never from a pool thread.
  void pour_chaque(size_t n, const std::function<void(size_t)>& f);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Callbacks after a delay, all on one timer thread; keep them short.
class Minuteries {
 public:
  using Jeton = uint64_t;
  Minuteries();
  ~Minuteries();
  Minuteries(const Minuteries&) = delete;
  Minuteries& operator=(const Minuteries&) = delete;

  Jeton apres(std::chrono::milliseconds delai, std::function<void()> rappel);
  // True when the callback had not started yet and never will.
  bool annuler(Jeton jeton);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide runtime (created on first use).
Pool& bloquant();
Minuteries& minuteries();

// Starts a command task on a thread of its own. Commands are few and long.
void lancer(std::function<void()> tache);

// Suspends the calling command task (never a pool or event thread).
void pause(std::chrono::milliseconds duree);

// Runs `demarrer(i, fini)` for i in [0, n), keeping at most `max` started and
// not finished; each job calls `fini()` exactly once, from any thread.
// The next job is started by the thread whose `fini` frees its slot, so
// `demarrer` must not block. Returns when all n have finished. Called from a
// command task.
void entrelacer(size_t n, size_t max, const std::function<void(size_t, std::function<void()>)>& demarrer);

// A one-shot value set from any thread and awaited by a command task.
template <class T>
class Promesse {
 public:
  void tenir(T valeur) {
    std::lock_guard g(e_->m);
    if (e_->pret) return;
    e_->valeur.emplace(std::move(valeur));
    e_->pret = true;
    e_->cv.notify_all();
  }
  T attendre() {
    std::unique_lock g(e_->m);
    e_->cv.wait(g, [&] { return e_->pret; });
    return std::move(*e_->valeur);
  }

 private:
  struct Partage {
    std::mutex m;
    std::condition_variable cv;
    bool pret = false;
    std::optional<T> valeur;
  };
  std::shared_ptr<Partage> e_ = std::make_shared<Partage>();
};

}  // namespace ls::taches
