// The allocator setting of a process that moves thousands of files.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plateforme/memoire.h"

// GCC names AddressSanitizer one way, clang the other.
#if defined(__SANITIZE_ADDRESS__)
#define LS_SOUS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LS_SOUS_ASAN 1
#endif
#endif
#ifndef LS_SOUS_ASAN
#define LS_SOUS_ASAN 0
#endif

namespace ls::plateforme {
namespace {

// Page faults taken by a thread that, like the download client's event
// thread, receives eight files at a time into a 256 KiB buffer each: the
// buffers are taken and written whole as the transfers start, and given back
// as they end, the last one started first.
long fautes_de_transferts(int series) {
  long fautes = 0;
  std::thread fil([&] {
    constexpr size_t kTampon = size_t{256} << 10;
    rusage avant{}, apres{};
    getrusage(RUSAGE_THREAD, &avant);
    for (int k = 0; k < series; ++k) {
      std::vector<char*> en_cours;
      for (int n = 0; n < 8; ++n) {
        en_cours.push_back(static_cast<char*>(std::malloc(kTampon)));
        std::memset(en_cours.back(), k, kTampon);
      }
      while (!en_cours.empty()) {
        std::free(en_cours.back());
        en_cours.pop_back();
      }
    }
    getrusage(RUSAGE_THREAD, &apres);
    fautes = apres.ru_minflt - avant.ru_minflt;
  });
  fil.join();
  return fautes;
}

TEST(Allocateur, LesTamponsDeReceptionNeSontPasRendusAuSystemeEntreDeuxFichiers) {
#if LS_SOUS_ASAN
  // AddressSanitizer has an allocator of its own, which never reuses a block
  // at once: the count would measure it, not the setting.
  GTEST_SKIP() << "mesure sans objet sous AddressSanitizer";
#endif
  regler_allocateur();
  // 250 series of eight buffers of 64 pages: given back to the system and
  // faulted in again each time, that is over 100,000 faults; kept, the eight
  // are faulted in once (512), plus the arena's own pages.
  const long fautes = fautes_de_transferts(250);
  EXPECT_LT(fautes, 2000) << fautes << " fautes de page pour 250 séries de 8 tampons de 256 Kio";
}

// The process's resident memory, in bytes.
size_t resident() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long taille = 0, pages = 0;
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &taille, &pages) != 2) pages = 0;
  std::fclose(f);
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(Allocateur, LaMemoireLibreRetourneAuSystemeQuandOnLaRend) {
#if LS_SOUS_ASAN
  GTEST_SKIP() << "mesure sans objet sous AddressSanitizer (son allocateur garde les blocs libérés)";
#endif
  regler_allocateur();
  // 48 MiB in 64 KiB blocks, written and freed by a pool-like thread while a
  // later allocation stays in use above them, as happens in a long-running
  // process: nothing is given back at the frees.
  constexpr size_t kBloc = size_t{64} << 10, kBlocs = 768, kTotal = kBloc * kBlocs;
  void* garde = nullptr;
  std::thread fil([&garde] {
    std::vector<char*> blocs;
    blocs.reserve(kBlocs);
    for (size_t i = 0; i < kBlocs; ++i) {
      blocs.push_back(static_cast<char*>(std::malloc(kBloc)));
      std::memset(blocs.back(), static_cast<int>(i), kBloc);
    }
    // Too large for any hole below the blocks, and taken before the frees:
    // the compiler may not move it after them, into the freed space.
    garde = std::malloc(kBloc);
    asm volatile("" : : "r"(garde) : "memory");
    for (char* b : blocs) std::free(b);
  });
  fil.join();
  const size_t avant = resident();
  rendre_memoire_libre();
  const size_t apres = resident();
  std::free(garde);
  ASSERT_GT(avant, kTotal) << "les blocs libérés devaient rester résidents";
  EXPECT_LT(apres + kTotal / 2, avant) << "résident avant " << avant << ", après " << apres;
}

}  // namespace
}  // namespace ls::plateforme
