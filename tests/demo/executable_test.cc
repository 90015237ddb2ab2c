// The serveur-demo executable as scripts use it: the first line gives the
// port, requests are served, SIGTERM stops it cleanly, bad arguments are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/brut.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Processus {
  pid_t pid = -1;
  int sortie = -1;   // standard output
  int erreurs = -1;  // standard error
};

// The parameter is taken by value because argv needs mutable char pointers; they point into this
// local copy, which lives until the spawn has returned.
Processus lancer(std::vector<std::string> arguments) {
  // The program path goes in front because a program receives its own name as argv[0]; the options
  // start at argv[1].
  arguments.insert(arguments.begin(), SERVEUR_DEMO);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int sortie[2], erreurs[2];
  // With O_CLOEXEC the four original descriptors close at exec. The copies that dup2 places on 1
  // and 2 do not carry the flag, so they are what the child keeps.
  EXPECT_EQ(::pipe2(sortie, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(erreurs, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sortie[1], 1);
  posix_spawn_file_actions_adddup2(&actions, erreurs[1], 2);
  Processus p;
  EXPECT_EQ(posix_spawn(&p.pid, SERVEUR_DEMO, &actions, nullptr, argv.data(), environ), 0);
  // After the spawn the parent also closes its own write ends; while it held them, tout_lire could
  // never reach the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(sortie[1]);
  ::close(erreurs[1]);
  p.sortie = sortie[0];
  p.erreurs = erreurs[0];
  return p;
}

// Reads byte by byte so that nothing after the newline is consumed. End of file or an error also
// ends the line, giving what was read so far.
std::string premiere_ligne(int fd) {
  std::string ligne;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') ligne += c;
  return ligne;
}

// Blocks until each write end of the pipe is closed, in practice until the child exits.
std::string tout_lire(int fd) {
  std::string texte;
  char tampon[4096];
  for (ssize_t n; (n = ::read(fd, tampon, sizeof tampon)) > 0;) texte.append(tampon, static_cast<size_t>(n));
  return texte;
}

// An exit status comes back as is and a fatal signal as its negated number, so a process killed
// outright by SIGTERM gives -15 and cannot be mistaken for a clean exit with 0.
int attendre(pid_t pid) {
  int statut = 0;
  ::waitpid(pid, &statut, 0);
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -WTERMSIG(statut);
}

TEST(ExecutableDemo, PrintsItsPortServesAndStopsOnSigterm) {
  const fs::path dossier = fs::temp_directory_path() / ("ls-demo-exe-" + std::to_string(::getpid()));
  fs::create_directories(dossier);
  std::ofstream(dossier / "version.json") << R"({"build":"b1"})";

  // Port 0 lets the system pick a free port, so the real number has to be read from the output.
  auto p = lancer({"--dossier", dossier.string(), "--port", "0", "--retard-ms", "1"});
  const std::string ligne = premiere_ligne(p.sortie);
  ASSERT_TRUE(ligne.starts_with("port ")) << ligne;
  // The prefix "port " is five characters long: "port 8080" leaves "8080".
  const int port = std::stoi(ligne.substr(5));
  EXPECT_GT(port, 0);

  const auto r = ls::test::echanger(port, "GET", "/v2/version.json");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, R"({"build":"b1"})");

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(attendre(p.pid), 0);
  const std::string journal = tout_lire(p.erreurs);
  EXPECT_NE(journal.find("[demo] GET /v2/version.json 200\n"), std::string::npos) << journal;
  ::close(p.sortie);
  ::close(p.erreurs);
  fs::remove_all(dossier);
}

TEST(ExecutableDemo, RefusesBadArguments) {
  struct Cas {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Cas cas[] = {
      {{}, "serveur-demo : --dossier est obligatoire\n"},
      {{"--dossier", "/nulle/part"}, "serveur-demo : dossier introuvable : /nulle/part\n"},
      {{"--dossier", "/tmp", "--port", "70000"}, "serveur-demo : port invalide : 70000\n"},
      {{"--dossier", "/tmp", "--retard-ms", "-3"}, "serveur-demo : retard invalide : -3\n"},
      {{"--dossier", "/tmp", "--bavard", "1"}, "serveur-demo : option inconnue : --bavard\n"},
      {{"--dossier"}, "serveur-demo : valeur manquante après --dossier\n"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    auto p = lancer(c.arguments);
    // An empty standard output proves that no port line was printed before the refusal.
    EXPECT_EQ(tout_lire(p.sortie), "");
    // Only the start is compared, so further text may follow the message.
    EXPECT_TRUE(tout_lire(p.erreurs).starts_with(c.message));
    EXPECT_EQ(attendre(p.pid), 2);
    ::close(p.sortie);
    ::close(p.erreurs);
  }
}

}  // namespace
