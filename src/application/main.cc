// The process entry: the application made, its window opened and run, and
// the relaunch after a self-update.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "application/application.h"
#include "plateforme/coquille_gtk.h"
#include "plateforme/memoire.h"
#include "plateforme/relance.h"
#include "socle/actifs.h"

namespace ls {
std::span<const Actif> actifs_lanceur();
}

namespace {

// A start-up failure: the line on standard error, status 101, no clean-up.
[[noreturn]] void arreter(const std::string& ligne) {
  std::fprintf(stderr, "%s\n", ligne.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

std::string_view icone_fenetre();

}  // namespace

int main(int, char** argv) {
  using namespace ls;
  plateforme::regler_allocateur();
  // Read before any update: once the launcher's directory has been swapped,
  // /proc/self/exe names the old file, then a deleted one.
  auto executable = plateforme::chemin_executable();

  auto application = Application::creer(executable);
  if (!application) arreter(application.error());
  if (auto fenetre = (*application)->ouvrir_fenetre(actifs_lanceur(), icone_fenetre()); !fenetre) {
    arreter(fenetre.error());
  }
  int code = (*application)->executer();
  if (code == plateforme::kCodeRedemarrage) {
    if (!executable) arreter("lancement du launcher: " + executable.error());
    plateforme::relancer(*executable, argv);
  }
  // Update tasks may still be running: end at once rather than tear down
  // clients and pools under them. Log lines are written unbuffered.
  std::fflush(nullptr);
  std::_Exit(code);
}

namespace {
std::string_view icone_fenetre() {
  static constexpr unsigned char kIcone[] = {
#include "icone_fenetre.inc"
  };
  return {reinterpret_cast<const char*>(kIcone), sizeof kIcone};
}
}  // namespace
