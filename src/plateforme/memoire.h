// Large working buffers (a patch's base and its decoder's window, up to a
// gigabyte): memory taken in huge pages where the system offers them. On a
// virtual machine, faulting in a fresh buffer page by page cost more than
// decoding into it; a 2 MiB page takes one fault for 512 small ones.
#pragma once

#include <cstddef>

namespace ls::plateforme {

// At least `taille` bytes, freed with liberer_tampon; nullptr when memory
// is short. Small sizes get ordinary memory.
void* allouer_tampon(std::size_t taille);
void liberer_tampon(void* tampon);

}  // namespace ls::plateforme
