// What the fuzz targets share: the input as text, and a check that ends the
// run (recorded by libFuzzer like a crash, with its input) when a property
// of a reader does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ls::fuzz {

inline std::string_view texte(const uint8_t* octets, size_t taille) {
  return {reinterpret_cast<const char*>(octets), taille};
}

[[noreturn]] inline void propriete_rompue(const char* condition, const char* fichier, int ligne) {
  std::fprintf(stderr, "propriété rompue : %s (%s:%d)\n", condition, fichier, ligne);
  std::abort();
}

}  // namespace ls::fuzz

#define LS_EXIGER(condition)                                                        \
  do {                                                                              \
    if (!(condition)) ::ls::fuzz::propriete_rompue(#condition, __FILE__, __LINE__); \
  } while (0)
