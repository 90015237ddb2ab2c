/*
 * Starts child processes and waits for them, turning their wait status into an exit code, and
 * counts this process's threads. `shell` goes through a scratch folder to bring the output back.
 */
#include "commun/processus.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "commun/dossier_temp.h"

extern char** environ;

namespace ls::test {

int executer(const std::vector<std::string>& argv) {
  // The spawn call takes writable pointers; they point into `copie`, which must not change until
  // the call is made.
  std::vector<std::string> copie = argv;
  std::vector<char*> args;
  for (auto& a : copie) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int e = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return -1;
  int statut = 0;
  waitpid(pid, &statut, 0);
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

std::pair<int, std::string> shell(const std::string& commande, std::string_view entree) {
  DossierTemp dossier("ls-shell");
  const auto sortie = dossier / "sortie";
  // This pipe only carries the input, so the output goes to a file.
  FILE* f = ::popen((commande + " >'" + sortie.string() + "' 2>&1").c_str(), "w");
  if (!f) return {-1, "popen a échoué"};
  // No write at all of an empty input: fwrite's pointer would be null.
  if (!entree.empty()) std::fwrite(entree.data(), 1, entree.size(), f);
  // Closes the command's input, then waits for its end; reading the file earlier could miss
  // output.
  int statut = ::pclose(f);
  return {WIFEXITED(statut) ? WEXITSTATUS(statut) : -1, lire_fichier(sortie)};
}

size_t fils_du_processus() {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), fin; !ec && it != fin; it.increment(ec)) ++n;
  return n;
}

}  // namespace ls::test
