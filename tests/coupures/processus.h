// Running a child program and cutting it short at chosen moments.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "socle/erreur.h"

namespace ls::coupures {

using Duree = std::chrono::nanoseconds;

// Something done to the running child at a moment counted from its start,
// or from the arrival of the output line `depuis` when one is given (never
// if it does not come): SIGKILL, a file-system cut... It gets the child's
// process id.
struct Intervention {
  Duree apres{};
  std::function<void(pid_t)> faire;
  std::string depuis;
};

// SIGKILL: the child stops at once, wherever it was.
void tuer(pid_t pid);

struct Issue {
  bool tue = false;                                   // ended by a signal
  int statut = -1;                                    // exit status otherwise
  std::string sortie;                                 // its standard output, whole
  std::vector<std::pair<Duree, std::string>> lignes;  // each output line, with when it arrived
  Duree duree{};                                      // from start to end
  size_t interventions_faites = 0;
};

// Starts `argv` with `environnement` added to ours (NAME=value), its standard
// error into `journal`, runs the interventions that fall due while it runs
// (each once; in the order given when several fall due together) and waits for it to end.
Resultat<Issue> executer(const std::vector<std::string>& argv, const std::vector<std::string>& environnement,
                         const std::filesystem::path& journal, std::vector<Intervention> interventions = {});

// The text of a small file, or "" (the child's log after a failure).
std::string lire_texte(const std::filesystem::path& chemin);

}  // namespace ls::coupures
