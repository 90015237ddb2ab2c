/*
 * Runs a child process, records its standard output with the time of each line, and carries out
 * interventions on it at chosen moments. executer does everything on the calling thread: one poll
 * loop both reads the pipe and waits for the next deadline, until the output closes and waitpid
 * gives the outcome. An intervention that takes long therefore delays the reading and the
 * following ones.
 */
#include "coupures/processus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <format>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ls::coupures {
namespace {

using Horloge = std::chrono::steady_clock;

struct Tuyau {
  int fd[2] = {-1, -1};
  ~Tuyau() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
};

std::vector<std::string> environnement_complet(const std::vector<std::string>& ajouts) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // The "=" is part of the name, so adding "TMP=x" replaces "TMP=..." but leaves "TMPDIR=..."
    // alone.
    auto nom = v.substr(0, v.find('=') + 1);
    bool remplace = std::ranges::any_of(ajouts, [&](const std::string& a) { return a.starts_with(nom); });
    if (!remplace) env.emplace_back(v);
  }
  env.insert(env.end(), ajouts.begin(), ajouts.end());
  return env;
}

// The pointers lead into `textes`, which must stay alive and unchanged until the spawn. The final
// null ends the list, as posix_spawn requires.
std::vector<char*> pointeurs(std::vector<std::string>& textes) {
  std::vector<char*> p;
  for (auto& t : textes) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

void tuer(pid_t pid) { ::kill(pid, SIGKILL); }

Resultat<Issue> executer(const std::vector<std::string>& argv, const std::vector<std::string>& environnement,
                         const std::filesystem::path& journal, std::vector<Intervention> interventions) {
  Tuyau sortie;
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on descriptor 1
  // does not carry the flag.
  if (::pipe2(sortie.fd, O_CLOEXEC) != 0) return echec(std::format("pipe : {}", std::strerror(errno)));

  auto args = argv;
  auto env = environnement_complet(environnement);
  auto p_args = pointeurs(args);
  auto p_env = pointeurs(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sortie.fd[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  auto debut = Horloge::now();
  int e = ::posix_spawn(&pid, p_args[0], &actions, nullptr, p_args.data(), p_env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (e != 0) return echec(std::format("{} : {}", argv[0], std::strerror(e)));
  ::close(sortie.fd[1]);
  // While the parent held a write end, the read would never report the end of output. The -1 keeps
  // the destructor from closing the number a second time.
  sortie.fd[1] = -1;

  // Reads the child's output until it closes it (it ends), carrying out each
  // intervention when its moment comes.
  Issue issue;
  std::vector<bool> faites(interventions.size(), false);
  std::string ligne;
  // With a trigger line first seen at 120 ms and a delay of 30 ms, the moment is 150 ms after the
  // start. Until that line appears there is no deadline.
  auto echeance = [&](const Intervention& i) -> std::optional<Horloge::time_point> {
    if (i.depuis.empty()) return debut + i.apres;
    for (const auto& [quand, texte] : issue.lignes) {
      if (texte == i.depuis) return debut + quand + i.apres;
    }
    return std::nullopt;
  };
  char bloc[4096];
  for (;;) {
    std::optional<Horloge::time_point> prochaine;
    for (size_t i = 0; i < interventions.size(); ++i) {
      if (faites[i]) continue;
      auto e = echeance(interventions[i]);
      if (!e) continue;
      if (*e <= Horloge::now()) {
        // The child has not been waited for yet, so its pid cannot have been reused, even if it
        // has already ended.
        interventions[i].faire(pid);
        faites[i] = true;
        ++issue.interventions_faites;
        continue;
      }
      if (!prochaine || *e < *prochaine) prochaine = e;
    }
    int attente_ms = -1;
    if (prochaine) {
      // Rounded up: 0.4 ms cut down to 0 would make the loop spin until the deadline. A negative
      // value would mean waiting without limit, hence the floor of 0.
      attente_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*prochaine - Horloge::now()).count());
      attente_ms = std::max(attente_ms, 0);
    }
    pollfd pf{sortie.fd[0], POLLIN, 0};
    int n = ::poll(&pf, 1, attente_ms);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    ssize_t lus = ::read(sortie.fd[0], bloc, sizeof bloc);
    if (lus < 0 && errno == EINTR) continue;
    // The output has closed; interventions whose moment has not come are dropped, and
    // interventions_faites tells how many took place.
    if (lus <= 0) break;
    issue.sortie.append(bloc, static_cast<size_t>(lus));
    for (char c : std::string_view(bloc, static_cast<size_t>(lus))) {
      if (c != '\n') {
        ligne.push_back(c);
        continue;
      }
      // The time is that of the reading. A last fragment without a newline stays in sortie but
      // never becomes a line.
      issue.lignes.emplace_back(Horloge::now() - debut, std::move(ligne));
      ligne.clear();
    }
  }
  int statut = 0;
  while (::waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
  }
  issue.duree = Horloge::now() - debut;
  issue.tue = WIFSIGNALED(statut);
  // A child ended by a signal has no exit status: tue is true and statut is -1.
  issue.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
  return issue;
}

// A file that cannot be opened gives "", just like an empty one.
std::string lire_texte(const std::filesystem::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

}  // namespace ls::coupures
