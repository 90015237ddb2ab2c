// The file list of a build (manifeste.json).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "etat/etat.h"
#include "socle/erreur.h"

namespace ls {

// Orders paths by their bytes taken as unsigned values, so that the order
// (and with it the order of downloads and of the log) is the same whatever
// the platform's char signedness; a prefix comes before its extensions.
struct OrdreOctets {
  bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  }
};

// A patch published beside the build: the file rebuilt from a version a
// player may have installed (`base`, found at `depuis` below "fichiers"), by
// a zstd frame decoded with that version as its prefix (delta.h). The patch
// file is a static file of the server like the game's own (`chemin`), with
// its own size and digest, so a signed manifest covers it too.
struct Delta {
  std::string base;  // SHA-256 of the installed version it applies to
  uint64_t taille_base = 0;
  std::string depuis;   // that version's manifest path (the same path, or its name before a new content hash)
  std::string chemin;   // the patch's path below the server's base URL
  uint64_t taille = 0;  // the patch's own size and digest
  std::string sha256;
};

struct Entree {
  uint64_t taille = 0;
  std::string sha256;  // as written by the server; compared byte for byte
  // Optional member `deltas`: launchers that do not know it ignore it, as
  // every unknown member. One that cannot be read is ignored here too: a
  // patch only saves bytes, the whole file is always there.
  std::vector<Delta> deltas = {};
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
