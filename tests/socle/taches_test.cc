// The task runtime: bounded interleaving, timers, the blocking pool.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "socle/taches.h"

namespace ls::taches {
namespace {

using namespace std::chrono_literals;

// Counts how many jobs are started and not finished, and the most seen at once.
struct Compteur {
  std::mutex m;
  size_t en_cours = 0, pic = 0;
  std::vector<int> lances;  // how many times each index was started
  explicit Compteur(size_t n) : lances(n, 0) {}
  void debut(size_t i) {
    std::lock_guard g(m);
    ++lances[i];
    pic = std::max(pic, ++en_cours);
  }
  void fin() {
    std::lock_guard g(m);
    --en_cours;
  }
};

TEST(Taches, EntrelacerBorneLesTravauxEnCours) {
  enum class Fin { MemeFil, AutreFil, Minuterie, Melange };
  struct Cas {
    const char* nom;
    size_t n, max;
    Fin fin;
  };
  const Cas cas[] = {
      {"aucun travail", 0, 8, Fin::AutreFil},
      {"un seul", 1, 8, Fin::AutreFil},
      {"finis sur le même fil", 50, 3, Fin::MemeFil},
      {"longue suite finie sur le même fil, sans récursion", 200000, 2, Fin::MemeFil},
      {"finis sur d'autres fils", 60, 8, Fin::AutreFil},
      {"finis par des minuteries", 40, 4, Fin::Minuterie},
      {"mélange", 100, 5, Fin::Melange},
      {"max 1", 20, 1, Fin::AutreFil},
      {"max 0 vaut 1", 10, 0, Fin::AutreFil},
      {"max plus grand que n", 5, 50, Fin::AutreFil},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Compteur compteur(c.n);
    std::vector<std::thread> fils;
    std::mutex m_fils;
    std::mt19937 alea(42);
    std::uniform_int_distribution<int> duree(0, 3);
    // Threads give way a random number of times before they finish, so that
    // they finish in varied orders.
    std::uniform_int_distribution<int> cessions(0, 50);

    entrelacer(c.n, c.max, [&](size_t i, std::function<void()> fini) {
      compteur.debut(i);
      auto terminer = [&compteur, fini] {
        compteur.fin();
        fini();
      };
      Fin f = c.fin == Fin::Melange ? static_cast<Fin>(i % 3) : c.fin;
      auto attente = std::chrono::milliseconds(duree(alea));
      switch (f) {
        case Fin::MemeFil: terminer(); break;
        case Fin::AutreFil: {
          std::lock_guard g(m_fils);
          fils.emplace_back([terminer, n = cessions(alea)] {
            for (int k = 0; k < n; ++k) std::this_thread::yield();
            terminer();
          });
          break;
        }
        case Fin::Minuterie:
        case Fin::Melange: minuteries().apres(attente, terminer); break;
      }
    });

    // Returned: every job has called fini(), so none is still counted.
    {
      std::lock_guard g(compteur.m);
      EXPECT_EQ(compteur.en_cours, 0u);
      EXPECT_LE(compteur.pic, std::max<size_t>(c.max, 1));
      EXPECT_EQ(compteur.lances, std::vector<int>(c.n, 1));
    }
    for (auto& f : fils) f.join();
  }
}

TEST(Taches, EntrelacerAtteintLaBorne) {
  // `max` jobs that each finish only once all of them run at the same time:
  // an interleaving that held back a job below its bound would leave them waiting.
  constexpr size_t kMax = 6;
  std::mutex m;
  std::condition_variable cv;
  size_t en_cours = 0, pic = 0;
  std::vector<std::thread> fils;
  entrelacer(kMax, kMax, [&](size_t, std::function<void()> fini) {
    std::lock_guard g(m);
    pic = std::max(pic, ++en_cours);
    cv.notify_all();
    fils.emplace_back([&, fini] {
      {
        std::unique_lock g2(m);
        cv.wait_for(g2, 5s, [&] { return pic == kMax; });  // bounded, in case they never meet
      }
      fini();
    });
  });
  for (auto& f : fils) f.join();
  EXPECT_EQ(pic, kMax);
}

TEST(Taches, MinuteriesDansLOrdreDesEcheances) {
  Minuteries minuteries;
  std::mutex m;
  std::vector<std::string> ordre;
  std::promise<void> toutes;
  auto noter = [&](std::string nom) {
    return [&, nom] {
      std::lock_guard g(m);
      ordre.push_back(nom);
      if (ordre.size() == 4) toutes.set_value();
    };
  };
  minuteries.apres(90ms, noter("90"));
  minuteries.apres(30ms, noter("30"));
  auto annulee = minuteries.apres(40ms, noter("annulée"));
  minuteries.apres(60ms, noter("60"));
  minuteries.apres(0ms, noter("0"));
  EXPECT_TRUE(minuteries.annuler(annulee));
  EXPECT_FALSE(minuteries.annuler(annulee));    // once only
  EXPECT_FALSE(minuteries.annuler(123456789));  // unknown token

  ASSERT_EQ(toutes.get_future().wait_for(10s), std::future_status::ready);
  // The cancelled one was due long ago: callbacks run one at a time in the
  // order of their deadlines, so once one due now has run, it would have too.
  std::promise<void> apres_tout;
  minuteries.apres(0ms, [&] { apres_tout.set_value(); });
  ASSERT_EQ(apres_tout.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard g(m);
  EXPECT_EQ(ordre, (std::vector<std::string>{"0", "30", "60", "90"}));
}

TEST(Taches, MinuterieDejaPartieNeSAnnulePas) {
  Minuteries minuteries;
  std::promise<void> commencee, relachee;
  auto relache = relachee.get_future().share();
  auto jeton = minuteries.apres(0ms, [&, relache] {
    commencee.set_value();
    relache.wait();
  });
  commencee.get_future().wait();
  EXPECT_FALSE(minuteries.annuler(jeton));  // running: too late
  relachee.set_value();

  std::promise<void> faite;
  auto fin = minuteries.apres(0ms, [&] { faite.set_value(); });
  faite.get_future().wait();
  EXPECT_FALSE(minuteries.annuler(fin));  // done: too late
}

TEST(Taches, PoolRendLesValeurs) {
  Pool pool(3);
  std::vector<std::future<int>> futurs;
  for (int i = 0; i < 50; ++i) futurs.push_back(pool.executer([i] { return i * i; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(futurs[static_cast<size_t>(i)].get(), i * i);

  auto texte = pool.executer([] { return std::string("haché"); });
  EXPECT_EQ(texte.get(), "haché");
  auto rien = pool.executer([] {});
  rien.get();
  auto erreur = pool.executer([]() -> int { throw std::runtime_error("raté"); });
  EXPECT_THROW(erreur.get(), std::runtime_error);
}

TEST(Taches, PoolFinitSaFileAvantDeSArreter) {
  std::atomic<int> faits = 0;
  std::promise<void> porte;
  auto ouverte = porte.get_future().share();
  {
    Pool pool(2);
    for (int i = 0; i < 100; ++i) {
      pool.soumettre([&faits, ouverte] {
        ouverte.wait();
        ++faits;
      });
    }
    // Opened as the pool goes: its threads hold a job each, the other 98 are
    // still queued when the destructor starts.
    struct Ouvrir {
      std::promise<void>& p;
      ~Ouvrir() { p.set_value(); }
    } ouvrir{porte};
  }
  EXPECT_EQ(faits, 100);
}

TEST(Taches, SoumettreDevantPasseAvantLaFile) {
  Pool pool(1);
  std::promise<void> porte;
  auto ouverte = porte.get_future().share();
  std::mutex m;
  std::vector<std::string> ordre;
  auto noter = [&](std::string quoi) {
    return [&, quoi] {
      std::lock_guard g(m);
      ordre.push_back(quoi);
    };
  };
  // The only thread must be holding this job before anything is put in front:
  // otherwise the thread may take "devant-1" before it.
  std::promise<void> tenu;
  auto pris = tenu.get_future();
  pool.soumettre([ouverte, &tenu] {
    tenu.set_value();
    ouverte.wait();
  });
  pris.wait();
  pool.soumettre(noter("a"));
  pool.soumettre(noter("b"));
  pool.soumettre_devant(noter("devant-1"));
  pool.soumettre_devant(noter("devant-2"));
  porte.set_value();
  pool.executer([] {}).get();
  EXPECT_EQ(ordre, (std::vector<std::string>{"devant-2", "devant-1", "a", "b"}));
}

TEST(Taches, PoolNeDepassePasSesFils) {
  Pool pool(3);
  std::mutex m;
  std::condition_variable cv;
  std::set<std::thread::id> fils;
  std::vector<std::future<void>> futurs;
  const auto limite = std::chrono::steady_clock::now() + 5s;
  for (int i = 0; i < 40; ++i) {
    futurs.push_back(pool.executer([&] {
      std::unique_lock g(m);
      fils.insert(std::this_thread::get_id());
      cv.notify_all();
      // The first jobs hold their thread until three take part at once
      // (bounded, in case they never do), so that a fourth would show.
      cv.wait_until(g, limite, [&] { return fils.size() >= 3; });
    }));
  }
  for (auto& f : futurs) f.get();
  EXPECT_LE(fils.size(), 3u);
  EXPECT_FALSE(fils.contains(std::this_thread::get_id()));
}

// Every index once, on every thread of the pool at once; an error stops
// what has not started and reaches the caller only once all jobs are over.
TEST(Taches, PourChaqueOccupeTousLesFilsEtRendLaPremiereErreur) {
  Pool pool(3);
  Compteur c(200);
  std::mutex m;
  std::condition_variable cv;
  std::set<std::thread::id> fils;
  const auto limite = std::chrono::steady_clock::now() + 5s;
  pool.pour_chaque(200, [&](size_t i) {
    c.debut(i);
    {
      std::unique_lock g(m);
      fils.insert(std::this_thread::get_id());
      cv.notify_all();
      cv.wait_until(g, limite, [&] { return fils.size() >= 3; });
    }
    c.fin();
  });
  EXPECT_EQ(c.lances, std::vector<int>(200, 1));
  EXPECT_EQ(fils.size(), 3u);
  EXPECT_FALSE(fils.contains(std::this_thread::get_id()));

  pool.pour_chaque(0, [](size_t) { FAIL() << "rien à faire"; });

  std::atomic<int> actifs = 0, faits = 0;
  EXPECT_THROW(pool.pour_chaque(1000,
                                [&](size_t i) {
                                  ++actifs;
                                  std::this_thread::sleep_for(1ms);
                                  ++faits;
                                  --actifs;
                                  if (i == 5) throw std::runtime_error("raté");
                                }),
               std::runtime_error);
  EXPECT_EQ(actifs, 0);  // no job still running after the throw
  EXPECT_LT(faits, 1000);
}

TEST(Taches, PromesseTenueUneSeuleFois) {
  Promesse<int> p;
  std::thread t([p]() mutable {
    p.tenir(1);
    p.tenir(2);  // ignored
  });
  EXPECT_EQ(p.attendre(), 1);
  t.join();
}

}  // namespace
}  // namespace ls::taches
