// Helper of the one-instance window test: a launcher shell holding the
// test's application identifier, in a process of its own.
//   instance_essai ID            the first launcher prints "premiere" and ends
//                                 with 1; a second one ends with 0 at once.
//   instance_essai ID relance    the first launcher asks for a restart and is
//                                 exec'd again the way the launcher relaunches
//                                 itself; the new image then acts as above.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "plateforme/coquille_gtk.h"
#include "plateforme/relance.h"

int main(int argc, char** argv) {
  using namespace ls;
  using namespace ls::plateforme;
  if (argc < 2) return 64;
  const bool relance = argc > 2 && std::string_view(argv[2]) == "relance" && !std::getenv("LS_ESSAI_RELANCE");
  auto executable = chemin_executable();

  std::shared_ptr<CoquilleGtk> coquille;
  Gestionnaires g;
  g.demarrage = [&]() -> Resultat<void> {
    std::printf("premiere\n");
    std::fflush(stdout);
    if (!relance) return echec("sonde");
    coquille->redemarrer();
    return {};
  };
  ConfigFenetre config;
  config.application = argv[1];
  auto cree = creer_coquille(config, {}, std::move(g));
  if (!cree) {
    std::fprintf(stderr, "%s\n", cree.error().c_str());
    return 70;
  }
  coquille = *cree;
  const int code = coquille->executer();
  if (code == kCodeRedemarrage && executable) {
    ::setenv("LS_ESSAI_RELANCE", "1", 1);
    relancer(*executable, argv);
  }
  // As the launcher does: no teardown of what the loop left behind.
  std::fflush(nullptr);
  std::_Exit(code);
}
