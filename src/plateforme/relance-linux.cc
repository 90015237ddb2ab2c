/*
 * Gives the path of the running program and replaces the process with a program at a given path,
 * keeping the same process id. Finished children are reaped and descriptors marked before the
 * exec, since both would otherwise carry over to the new program.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <format>
#include <string>
#include <vector>

#include "plateforme/relance.h"
#include "socle/journal.h"

namespace ls::plateforme {

namespace {

void fermer_a_l_exec() {
  // Marking rather than closing leaves the descriptors usable if execv fails.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: go through the open descriptors one by one.
  DIR* d = opendir("/proc/self/fd");
  if (!d) {
    long max = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  int propre = dirfd(d);
  while (dirent* e = readdir(d)) {
    char* fin = nullptr;
    long fd = std::strtol(e->d_name, &fin, 10);
    // Skips "." and "..", which aren't numbers, and the listing's own descriptor, which closedir
    // closes.
    if (*fin != '\0' || fd < 3 || fd == propre) continue;
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  closedir(d);
}

}  // namespace

Resultat<std::filesystem::path> chemin_executable() {
  std::error_code ec;
  auto chemin = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return echec(std::format("chemin de l'exécutable introuvable : {}", ec.message()));
  return chemin;
}

void relancer(const std::filesystem::path& executable, char** argv_originaux) {
  std::string cible = executable.string();
  if (char* reel = realpath(cible.c_str(), nullptr)) {
    cible = reel;
    std::free(reel);
  }
  // argv[0] points into cible's buffer, so cible must not change from here on.
  std::vector<char*> argv{cible.data()};
  if (argv_originaux && argv_originaux[0]) {
    for (char** a = argv_originaux + 1; *a; ++a) argv.push_back(*a);
  }
  argv.push_back(nullptr);

  // Stops at 0 (children still running) or -1 (none left).
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  fermer_a_l_exec();
  execv(cible.c_str(), argv.data());
  journal::ligne(std::format("[lanceur] relance impossible de {} : {}", cible, std::strerror(errno)));
  std::_Exit(1);
}

}  // namespace ls::plateforme
