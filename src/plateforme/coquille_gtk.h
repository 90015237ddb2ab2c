// The webview shell on Linux: one GTK 3 window with a WebKitGTK 4.1 view,
// the packaged launcher page at its own origin, the page-side bridge
// (`window.__LANCEUR__.invoke(nom)` → promise, `.listen(evenement, f)` with
// f({payload})), event broadcast, the asynchronous `jeu` scheme and restart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/coquille.h"
#include "socle/erreur.h"

namespace ls::plateforme {

// Exit code with which the main loop ends when a restart was requested.
inline constexpr int kCodeRedemarrage = 2147483647;

struct ConfigFenetre {
  std::string label = "main";
  std::string titre = "Le Long Sillage";
  int largeur = 1600, hauteur = 900;
  int largeur_min = 1024, hauteur_min = 600;
  uint32_t fond_rgba = 0x241c16ff;
  std::string_view icone_rgba;  // 32 × 32 RGBA pixels (4096 bytes); must outlive the shell
};

// One packaged page file: path with a leading "/", Brotli-compressed bytes.
struct Actif {
  std::string_view chemin;
  std::string_view brotli;
};

struct Gestionnaires {
  // Start-up hook: runs once on the main thread when the loop is ready, after the
  // window exists and before any command is served. A failure ends the process
  // with "Failed to setup app: error encountered during setup hook: {}".
  std::function<Resultat<void>()> demarrage;
  // Page commands: returns false when the name is unknown (the shell then rejects
  // with "Command {} not found"); otherwise settles through the resolver later.
  std::function<bool(const std::string& nom, Resolveur resolveur)> commande;
  // One `jeu` request: must return at once and answer through the responder.
  std::function<void(RequeteJeu requete, Repondeur repondeur)> jeu;
};

class CoquilleGtk : public Coquille {
 public:
  // Runs the main loop until the window closes or a restart is requested;
  // gives the exit code (kCodeRedemarrage for a restart request).
  virtual int executer() = 0;
};

// Builds the application (GTK init, schemes, window, page). Fails with the
// underlying error's text; the caller prefixes it with "lancement du launcher".
Resultat<std::shared_ptr<CoquilleGtk>> creer_coquille(const ConfigFenetre& fenetre, std::span<const Actif> actifs,
                                                      Gestionnaires gestionnaires);

}  // namespace ls::plateforme
