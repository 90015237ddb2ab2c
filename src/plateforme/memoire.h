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

// Sets the process's allocator for thousands of transfers: blocks under
// 4 MiB come from its arenas, and up to 64 MiB freed at the top of an arena
// stay there. By default each transfer's 256 KiB receive buffer ended up
// given back to the system when freed, then faulted in again page by page
// for the next file: 6,700 of the 10,500 page faults of a 2,000-file install,
// and 15 % of its time on a virtual machine. Called first thing in `main`.
void regler_allocateur();

// Gives the system back what the allocator holds free, which that setting
// lets reach 64 MiB an arena: after an update and a game page's answers,
// some tens of MiB that the player's machine would otherwise keep resident
// for nothing. Takes some milliseconds: not on the window's thread.
void rendre_memoire_libre();

}  // namespace ls::plateforme
