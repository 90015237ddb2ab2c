// One update at a time per game root.
//
// Two updates of the same root (two launchers, or two calls of the command)
// would share "telechargement" and rename each other's half-written files into
// "fichiers". An exclusive advisory lock on a file of the root serialises them
// across processes, and within one process too, since each holder opens the
// file for itself.
#pragma once

#include <filesystem>

#include "socle/delais.h"
#include "socle/erreur.h"

namespace ls {

class VerrouMaj {
 public:
  // Waits until no other update of `racine` holds the lock (root/"maj.verrou"),
  // at most `delais.attente_verrou`: past it, a failure says another update is running.
  static Resultat<VerrouMaj> prendre(const std::filesystem::path& racine, const Delais& delais);

  VerrouMaj(VerrouMaj&& autre) noexcept : fd_(autre.fd_) { autre.fd_ = -1; }
  VerrouMaj& operator=(VerrouMaj&&) = delete;
  VerrouMaj(const VerrouMaj&) = delete;
  ~VerrouMaj();

 private:
  explicit VerrouMaj(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace ls
