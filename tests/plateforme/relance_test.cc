// The relaunch: the running executable's path, the exec with the same
// arguments and without inherited descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plateforme/relance.h"

namespace ls::plateforme {
namespace {

namespace fs = std::filesystem;

TEST(Relance, CheminDeLExecutable) {
  auto chemin = chemin_executable();
  ASSERT_TRUE(chemin) << chemin.error();
  EXPECT_EQ(chemin->filename(), "systeme_test");
  EXPECT_TRUE(chemin->is_absolute());
}

// Runs relancer() in a child, with a descriptor opened without close-on-exec
// whose number replaces "{fd}" in the arguments; gives what the relaunched
// program wrote, and its exit status.
std::pair<std::string, int> relancer_dans_un_enfant(const fs::path& executable, std::vector<std::string> args) {
  int tube[2];
  if (pipe(tube) != 0) return {"<pipe>", -1};
  int temoin = open("/dev/null", O_RDONLY);
  for (auto& a : args) {
    if (a == "{fd}") a = std::to_string(temoin);
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(tube[1], 1);
    close(tube[0]);
    close(tube[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    relancer(executable, argv.data());
  }
  close(tube[1]);
  close(temoin);
  std::string sortie;
  char tampon[256];
  ssize_t n;
  while ((n = read(tube[0], tampon, sizeof tampon)) > 0) sortie.append(tampon, static_cast<size_t>(n));
  close(tube[0]);
  int statut = 0;
  waitpid(pid, &statut, 0);
  return {sortie, WIFEXITED(statut) ? WEXITSTATUS(statut) : -1};
}

TEST(Relance, RemplaceLeProcessusAvecLesMemesArgumentsEtSansDescripteursHerites) {
  // sh -c SCRIPT A B C: the script sees A as $0, B as $1, C as $2. The
  // original program name is replaced by the executable's path.
  auto [sortie, statut] = relancer_dans_un_enfant(
      "/bin/sh", {"ancien-nom", "-c", "echo \"$0|$1\"; if [ -e /proc/$$/fd/$2 ]; then echo herite; else echo ferme; fi",
                  "zero", "un deux", "{fd}"});
  EXPECT_EQ(statut, 0);
  EXPECT_EQ(sortie, "zero|un deux\nferme\n");

  auto [rien, echec_statut] = relancer_dans_un_enfant("/nulle/part/lanceur", {"l"});
  EXPECT_EQ(rien, "");
  EXPECT_EQ(echec_statut, 1);
}

}  // namespace
}  // namespace ls::plateforme
