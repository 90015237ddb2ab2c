// serveur-demo: a local game server for the launcher's demo and for trying a
// publication before it goes to the studio's real server.
//
//   serveur-demo --dossier <published folder> [--port N] [--lanceur <folder>] [--retard-ms N]
//
// Listens on 127.0.0.1 only. The first line on standard output is "port <N>",
// flushed at once, so that a script that asked for port 0 learns which one it
// got. One line per request goes to standard error.
#include <httplib.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <format>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "serveur/routes.h"
#include "socle/journal.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage : serveur-demo --dossier <dossier publié> [--port N] [--lanceur <dossier>] [--retard-ms N]";

struct Arguments {
  ls::demo::OptionsServeur options;
  int port = 0;
};

std::optional<long> nombre(std::string_view texte, long max) {
  long n = 0;
  const auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
  if (ec != std::errc() || fin != texte.data() + texte.size() || n < 0 || n > max) return std::nullopt;
  return n;
}

ls::Resultat<fs::path> dossier_existant(std::string_view texte) {
  std::error_code ec;
  if (!fs::is_directory(fs::path(texte), ec)) return ls::echec(std::format("dossier introuvable : {}", texte));
  return fs::path(texte);
}

ls::Resultat<Arguments> lire_arguments(int argc, char** argv) {
  Arguments a;
  bool dossier_donne = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return ls::echec(std::format("valeur manquante après {}", option));
    const std::string_view valeur = argv[i + 1];
    if (option == "--dossier") {
      LS_ESSAYER(d, dossier_existant(valeur));
      a.options.dossier = d;
      dossier_donne = true;
    } else if (option == "--lanceur") {
      LS_ESSAYER(d, dossier_existant(valeur));
      a.options.lanceur = d;
    } else if (option == "--port") {
      const auto n = nombre(valeur, 65535);
      if (!n) return ls::echec(std::format("port invalide : {}", valeur));
      a.port = static_cast<int>(*n);
    } else if (option == "--retard-ms") {
      const auto n = nombre(valeur, 600'000);
      if (!n) return ls::echec(std::format("retard invalide : {}", valeur));
      a.options.retard = std::chrono::milliseconds(*n);
    } else {
      return ls::echec(std::format("option inconnue : {}", option));
    }
  }
  if (!dossier_donne) return ls::echec("--dossier est obligatoire");
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = lire_arguments(argc, argv);
  if (!arguments) {
    std::fprintf(stderr, "serveur-demo : %s\n%s\n", arguments.error().c_str(), kUsage);
    return 2;
  }

  // Signals are taken by one thread of our own, so that SIGINT and SIGTERM
  // stop the server cleanly instead of cutting a download in the middle.
  sigset_t signaux;
  sigemptyset(&signaux);
  sigaddset(&signaux, SIGINT);
  sigaddset(&signaux, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signaux, nullptr);

  ls::demo::TableauScores tableau;
  httplib::Server srv;
  srv.new_task_queue = [] { return new httplib::ThreadPool(16); };
  ls::demo::installer_routes(srv, arguments->options, tableau);

  int port = arguments->port;
  if (port == 0) {
    port = srv.bind_to_any_port("127.0.0.1");
  } else if (!srv.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "serveur-demo : impossible d'écouter sur 127.0.0.1:%d\n", arguments->port);
    return 1;
  }
  std::printf("port %d\n", port);
  std::fflush(stdout);
  ls::journal::ligne(
      std::format("[demo] {} servi sur http://127.0.0.1:{}/v2/", arguments->options.dossier.string(), port));

  std::thread arret([&srv, signaux] {
    int recu = 0;
    sigwait(&signaux, &recu);
    srv.stop();
  });
  const bool ok = srv.listen_after_bind();
  if (!ok) {
    // listen ended on its own: wake the signal thread so that it can be joined.
    pthread_kill(arret.native_handle(), SIGTERM);
  }
  arret.join();
  return ok ? 0 : 1;
}
