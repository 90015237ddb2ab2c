// What a cut may leave behind, and what it may not.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "coupures/builds.h"

namespace ls::coupures {

// One look at a game root after a cut.
struct Constat {
  size_t fichiers_vus = 0;             // regular files at a path of either manifest
  std::vector<std::string> etrangers;  // files that are neither build's version, and intruders
  std::string enregistrement_faux;     // installe.json lets the engine open a game it does not hold
  bool sain() const { return etrangers.empty() && enregistrement_faux.empty(); }
};

// After a cut of the update from `avant` to `apres`: every file at a path of
// either manifest is byte for byte one build's version of it (or absent), a
// directory stands only where one build has one, nothing else lies in
// "fichiers"; and when installe.json would let the engine skip the update
// (the engine's own test), "fichiers" holds that build exactly.
Constat examiner_jeu(const std::filesystem::path& racine, const Build& avant, const Build& apres);

// The end of an update: "fichiers" is exactly `build`, installe.json records
// it (compact form), the staging folder is gone. Gives the first difference, or "".
std::string ecart_jeu(const std::filesystem::path& racine, const Build& build);

// "" when `dossier` is exactly `lanceur` (files, contents, executable bits)
// and its executable starts and reports its version; else what is wrong.
std::string ecart_lanceur(const std::filesystem::path& dossier, const Lanceur& lanceur);

}  // namespace ls::coupures
