// The figures of one series of crash trials.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "coupures/controle.h"
#include "coupures/processus.h"

namespace ls::coupures {

struct OptionsSerie {
  size_t essais = 10;
  uint64_t graine = 1;                          // the moments of the cuts
  std::function<void(std::string_view)> suivi;  // one line per trial, when given
};

struct Bilan {
  size_t essais = 0;
  size_t etats = 0;                       // states checked after a cut
  size_t etats_corrompus = 0;             // states with any fault below
  size_t fichiers_etrangers = 0;          // files that are neither version (games)
  size_t enregistrements_faux = 0;        // incomplete games recorded as complete
  size_t reprises_ratees = 0;             // the next run did not end exactly at the new version
  std::map<std::string, size_t> moments;  // where the cuts landed
  std::vector<std::string> defauts;       // one line per fault
  bool sans_defaut() const { return etats_corrompus == 0 && reprises_ratees == 0; }
};

// Counts a look at a game root after a cut; `recit` says which trial and cut.
void noter(Bilan& bilan, const Constat& constat, std::string_view recit);

// Where an engine run ended: the last step it announced before its kill
// ("démarrage" before the first), or "après la fin" when it ended by itself.
std::string etape_atteinte(const Issue& issue);

// A moment drawn uniformly over [0, duree].
Duree moment_au_hasard(std::mt19937_64& alea, Duree duree);

enum class Objet { Jeu, Lanceur };

// "moteur du jeu : 200 essais, 268 états vérifiés, 0 états corrompus (…), 0 reprises ratées",
// then where the cuts landed, then the faults.
std::string resume(std::string_view titre, Objet objet, const Bilan& bilan);

}  // namespace ls::coupures
