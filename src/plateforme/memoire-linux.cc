#include "plateforme/memoire.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>

namespace ls::plateforme {
namespace {
constexpr std::size_t kGrandePage = std::size_t{2} << 20;
}  // namespace

void* allouer_tampon(std::size_t taille) {
  if (taille < 2 * kGrandePage) return std::malloc(taille);
  const std::size_t arrondie = (taille + kGrandePage - 1) / kGrandePage * kGrandePage;
  void* tampon = std::aligned_alloc(kGrandePage, arrondie);
  // Only a hint (transparent huge pages in "madvise" mode): refused, the
  // buffer still works with small pages.
  if (tampon) ::madvise(tampon, arrondie, MADV_HUGEPAGE);
  return tampon;
}

void liberer_tampon(void* tampon) { std::free(tampon); }

void regler_allocateur() {
  // Setting either turns glibc's own adjustment of both off: they go together.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void rendre_memoire_libre() { malloc_trim(0); }

}  // namespace ls::plateforme
