#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <format>
#include <vector>

#include "plateforme/privilege.h"

extern char** environ;

namespace ls::plateforme {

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

Resultat<void> executer_en_administrateur(const std::string& commande, const std::filesystem::path& elevateur) {
  std::string programme = elevateur.string();
  std::string shell = "/bin/sh", option = "-c", texte = commande;
  std::vector<char*> argv = {programme.data(), shell.data(), option.data(), texte.data(), nullptr};

  // posix_spawn rather than fork: this process has many threads, and the
  // child must not run anything of ours before the exec.
  pid_t pid = 0;
  if (int e = posix_spawn(&pid, programme.c_str(), nullptr, nullptr, argv.data(), environ); e != 0) {
    return echec(std::format("impossible de lancer {} : {}", programme, std::strerror(e)));
  }
  int statut = 0;
  while (waitpid(pid, &statut, 0) < 0) {
    if (errno != EINTR) return echec(std::format("attente de {} impossible : {}", programme, std::strerror(errno)));
  }
  if (WIFSIGNALED(statut)) return echec(std::format("{} interrompu par le signal {}", programme, WTERMSIG(statut)));
  int code = WEXITSTATUS(statut);
  if (code == 0) return {};
  // pkexec's own codes: 126 when the dialog was dismissed, 127 when not authorised.
  if (code == 126) return echec("authentification annulée");
  if (code == 127) return echec("authentification refusée ou programme introuvable");
  return echec(std::format("la commande d'administration a échoué (code {})", code));
}

}  // namespace ls::plateforme
