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

#include "socle/actifs.h"
#include "etat/coquille.h"
#include "socle/delais.h"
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
  // When WebKit's web process ends (out of memory, a driver crash), the
  // launcher page is loaded again and runs its whole sequence; after more
  // than kRechargementsMax ends within this period, the page's next command
  // is rejected instead, so that it shows its error and "Réessayer".
  std::chrono::milliseconds periode_plantages = Delais{}.plantages_affichage;
  // Application identifier (reverse DNS): one launcher per desktop session.
  // A second start brings the first one's window forward and ends. Empty:
  // no such check (tests that make several shells).
  std::string application;
};

inline constexpr int kRechargementsMax = 3;

// One packaged page file: path with a leading "/", Brotli-compressed bytes.
// The table must outlive the shell.
using Actif = ls::Actif;

// The launcher page's origin (its address, kPageLanceur, is in etat/coquille.h).
inline constexpr std::string_view kOrigineLanceur = "lanceur://localhost/";

struct Gestionnaires {
  // Start-up hook: runs once on the main thread when the loop is ready, after the
  // window exists and before any command is served (commands that come earlier
  // wait for it). A failure is written to standard error as "Failed to setup
  // app: error encountered during setup hook: {}" and executer() gives 1.
  std::function<Resultat<void>()> demarrage;
  // Page commands, on the main thread, only from the launcher page: returns false
  // when the name is unknown (the shell then rejects with "Command {} not
  // found"); otherwise settles through the resolver, now or later. A resolver
  // dropped unsettled rejects the call.
  std::function<bool(const std::string& nom, Resolveur resolveur)> commande;
  // One `jeu` request, on the main thread: must return at once and answer through
  // the responder. A responder dropped unanswered answers 500.
  std::function<void(RequeteJeu requete, Repondeur repondeur)> jeu;
};

// Made, run and destroyed on the main thread; the Coquille calls may come from any thread.
class CoquilleGtk : public Coquille {
 public:
  // Shows the window, loads the launcher page, runs the start-up hook, then
  // the main loop until the window closes (0), a restart is requested
  // (kCodeRedemarrage) or the hook fails (1). Runs once. When another
  // launcher already runs in the session, gives 0 at once: that one's window
  // was brought forward and this shell has none. The application identifier
  // is given up before it returns, so that a launcher started right after
  // (the relaunch after a self-update) is the first one again.
  virtual int executer() = 0;
};

// Builds the application (GTK init, schemes, bridge, window). Fails with the
// underlying error's text ("impossible d'ouvrir l'affichage" without a display);
// the caller prefixes it with "lancement du launcher". The thread that calls it
// is the main thread from then on.
Resultat<std::shared_ptr<CoquilleGtk>> creer_coquille(const ConfigFenetre& fenetre, std::span<const Actif> actifs,
                                                      Gestionnaires gestionnaires);

}  // namespace ls::plateforme
