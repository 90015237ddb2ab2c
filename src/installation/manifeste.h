// The file list of a build (manifeste.json).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "lib/etat.h"
#include "socle/erreur.h"

namespace ls {

// Orders paths by their bytes taken as unsigned values, so that the order
// (and with it the order of downloads and of the log) is the same whatever
// the platform's char signedness; a prefix comes before its extensions.
struct OrdreOctets {
  bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) {
                                          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                        });
  }
};

struct Entree {
  uint64_t taille = 0;
  std::string sha256;  // as written by the server; compared byte for byte
};

using Fichiers = std::map<std::string, Entree, OrdreOctets>;

// A manifest lists every file of the game: a hundred thousand files take
// about 15 MiB. The cap leaves room for four times that and stops an
// endless or absurd body from exhausting memory.
inline constexpr std::size_t kTailleMaxManifeste = std::size_t{64} << 20;

struct Manifeste {
  std::string build;
  Fichiers fichiers;
};

// Reads the text of manifeste.json by the shared record rules; a path given
// twice keeps its later entry.
Resultat<Manifeste> analyser_manifeste(std::string_view texte);

// Fetches and reads manifeste.json within `etat.delais.lire_manifeste`, waiting
// for it: from a command task only.
Resultat<Manifeste> lire_manifeste(const Etat& etat);

}  // namespace ls
