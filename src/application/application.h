// The launcher as one object: what the start reads once (the built-in
// configuration, the self-updater's settings, the publication key, the HTTP
// clients), the shared state the start-up hook places, the window's shell and
// the page's commands. The process entry makes it, opens its window and runs
// it; the path of one start is told in docs/architecture.md.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "application/commandes.h"
#include "application/configuration.h"
#include "application/demarrage.h"
#include "etat/coquille.h"
#include "etat/etat.h"
#include "maj/actualiseur.h"
#include "plateforme/coquille_gtk.h"
#include "socle/actifs.h"
#include "socle/delais.h"
#include "socle/erreur.h"
#include "socle/minisign.h"

namespace ls {

class Application {
 public:
  // Reads the built-in configuration, the base URL (LS_SERVEUR), the
  // self-updater's settings and the publication key, and builds the three
  // HTTP clients over the desktop's proxy settings. `executable` is the
  // running executable, read before any update. A failure is the whole line
  // to print: "<what failed>: <why>".
  static Resultat<std::unique_ptr<Application>> creer(Resultat<std::filesystem::path> executable);

  // Builds the window and its shell around the packaged page and the icon
  // (both compiled into the executable, and kept by it for the process's
  // life). Fails with the shell's text.
  Resultat<void> ouvrir_fenetre(std::span<const Actif> page, std::string_view icone_rgba);

  // Shows the window and runs the main loop: the shell runs the start-up hook,
  // then serves the page's commands and the game's `jeu` requests. Gives the
  // shell's code (plateforme::kCodeRedemarrage after a self-update).
  int executer();

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

 private:
  Application() = default;

  // The shell's three handlers, each on the main thread.
  Resultat<void> demarrage();
  bool commande(const std::string& nom, Resolveur resolveur);
  void jeu(RequeteJeu requete, Repondeur repondeur);

  Configuration configuration_;
  std::string serveur_;
  Delais delais_;
  Clients clients_;
  bool diag_ = false;
  std::optional<minisign::ClePublique> cle_publication_;
  maj::ParametresMaj maj_;

  // Null until the start-up hook has placed it; read by the commands and the
  // `jeu` requests, all on the main thread.
  std::shared_ptr<Etat> etat_;
  std::shared_ptr<plateforme::CoquilleGtk> coquille_;
  // The page's commands, registered once by ouvrir_fenetre().
  ContexteCommandes commandes_;
};

}  // namespace ls
