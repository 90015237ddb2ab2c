// The two game builds and the two launcher directories that the crash trials
// go between. Each pair differs in every way the update code handles.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace ls::coupures {

// A game build: manifest path → content. An empty identifier stands for "no
// game installed yet".
struct Build {
  std::string id;
  std::map<std::string, std::string> fichiers;
};

// The directories a build's paths imply ("a/b/c" implies "a" and "a/b").
std::set<std::string> dossiers_de(const Build& build);

// Two builds that differ by files changed (same size and other size), added,
// removed (with the directory that held only them), a file turned into a
// directory and a directory turned into a file, a large file of
// `taille_gros` bytes that changes, `petits` small files that change (so
// that the installation itself lasts), a ".gz" file and unchanged files.
// Either may be the older one: each holds the other's reverse changes.
struct PaireBuilds {
  Build a, b;
};
PaireBuilds builds_d_essai(size_t taille_gros, size_t petits, uint64_t graine);

// A launcher directory: relative path → content and permission bits. Its
// executable is a shell script that prints "lanceur <version>" and exits,
// padded to a realistic size.
struct FichierLanceur {
  std::string contenu;
  unsigned mode = 0644;
};
struct Lanceur {
  std::string version;
  std::map<std::string, FichierLanceur> fichiers;
};
inline constexpr const char* kExecutable = "long-sillage-launcher";

// Two launchers with a different executable, files changed, added and removed.
struct PaireLanceurs {
  Lanceur ancien, nouveau;
};
PaireLanceurs lanceurs_d_essai(uint64_t graine);

}  // namespace ls::coupures
