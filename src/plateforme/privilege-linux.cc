#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <format>
#include <optional>
#include <vector>

#include "plateforme/privilege.h"

extern char** environ;

namespace ls::plateforme {

namespace {

// The child's status once it has ended, or nothing when `limite` passes
// first (the child still runs). No limit: until it ends.
Resultat<std::optional<int>> attendre(pid_t pid, std::optional<std::chrono::milliseconds> limite) {
  // Without a pidfd (a kernel older than 5.3) the wait has no limit.
  int pidfd = limite ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (pidfd >= 0) {
    auto fin = std::chrono::steady_clock::now() + *limite;
    int pret = 0;
    do {
      auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      pollfd p{pidfd, POLLIN, 0};
      pret = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, reste.count())));
    } while (pret < 0 && errno == EINTR);
    ::close(pidfd);
    if (pret == 0) return std::optional<int>();
  }
  int statut = 0;
  while (waitpid(pid, &statut, 0) < 0) {
    if (errno != EINTR) return echec(std::strerror(errno));
  }
  return std::optional<int>(statut);
}

}  // namespace

std::string mot_shell(std::string_view mot) {
  std::string sortie = "'";
  for (char c : mot) {
    if (c == '\'') {
      sortie += "'\\''";
    } else {
      sortie.push_back(c);
    }
  }
  sortie.push_back('\'');
  return sortie;
}

Resultat<void> executer_en_administrateur(const std::string& commande, const std::filesystem::path& elevateur,
                                          std::chrono::milliseconds attente) {
  std::string programme = elevateur.string();
  std::string shell = "/bin/sh", option = "-c", texte = commande;
  std::vector<char*> argv = {programme.data(), shell.data(), option.data(), texte.data(), nullptr};

  // posix_spawn rather than fork: this process has many threads, and the
  // child must not run anything of ours before the exec. A process group of
  // its own, so that withdrawing the request reaches whatever it started.
  posix_spawnattr_t attributs;
  posix_spawnattr_init(&attributs);
  posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributs, 0);
  pid_t pid = 0;
  int e = posix_spawn(&pid, programme.c_str(), nullptr, &attributs, argv.data(), environ);
  posix_spawnattr_destroy(&attributs);
  if (e != 0) return echec(std::format("impossible de lancer {} : {}", programme, std::strerror(e)));

  auto fini = attendre(pid, attente);
  const bool retiree = fini && !*fini;
  if (retiree) {
    // Signals reach the tool only while it still runs as this user, that is
    // before the authorisation; a command already running as root is not
    // touched and is waited for.
    ::kill(-pid, SIGTERM);
    fini = attendre(pid, Delais{}.arret_administrateur);
    if (fini && !*fini) {
      ::kill(-pid, SIGKILL);
      fini = attendre(pid, std::nullopt);
    }
  }
  if (!fini) return echec(std::format("attente de {} impossible : {}", programme, fini.error()));
  int statut = fini->value_or(0);
  if (retiree && !(WIFEXITED(statut) && WEXITSTATUS(statut) == 0)) {
    return echec(std::format("pas de réponse à la demande d'autorisation administrateur en {} s : demande retirée",
                             std::chrono::duration_cast<std::chrono::seconds>(attente).count()));
  }
  if (WIFSIGNALED(statut)) return echec(std::format("{} interrompu par le signal {}", programme, WTERMSIG(statut)));
  int code = WEXITSTATUS(statut);
  if (code == 0) return {};
  // pkexec's own codes: 126 when the dialog was dismissed, 127 when not authorised.
  if (code == 126) return echec("demande d'autorisation administrateur annulée");
  if (code == 127) return echec("autorisation administrateur refusée");
  return echec(std::format("la commande d'administration a échoué (code {})", code));
}

std::string commande_remplacement(const std::filesystem::path& nouveau, const std::filesystem::path& dossier,
                                  const std::filesystem::path& etape) {
  // The new files take the installed directory's owner: unpacked by the
  // user, they would otherwise leave a launcher that other accounts run
  // writable by that one user. They reach the disk before they take the
  // launcher's name (sync -f: one syncfs). `mv --exchange` (coreutils 9.5
  // and later) is the atomic swap; an older mv refuses the option without
  // touching anything, and the moves follow.
  return std::format(
      "e={0}; n={1}; b={2}; p={3}\n"
      "mkdir -m 0755 -- \"$e\" || exit 1\n"
      "garder=0\n"
      "trap '[ \"$garder\" = 1 ] || rm -rf -- \"$e\"' EXIT\n"
      "mv -T -- \"$n\" \"$e/nouveau\" || exit 1\n"
      "chown -R -h --reference=\"$b\" -- \"$e/nouveau\" || exit 1\n"
      "sync -f -- \"$e/nouveau\" || exit 1\n"
      "if mv --exchange -T -- \"$e/nouveau\" \"$b\" 2>/dev/null; then sync -- \"$p\"; exit 0; fi\n"
      "mv -T -- \"$b\" \"$e/courant\" || exit 1\n"
      "if mv -T -- \"$e/nouveau\" \"$b\"; then sync -- \"$p\"; exit 0; fi\n"
      "mv -T -- \"$e/courant\" \"$b\" && exit 1\n"
      "garder=1\n"
      "exit 1\n",
      mot_shell(etape.string()), mot_shell(nouveau.string()), mot_shell(dossier.string()),
      mot_shell(dossier.parent_path().string()));
}

}  // namespace ls::plateforme
