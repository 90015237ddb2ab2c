#include "installation/verrou.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <format>

namespace ls {

Resultat<VerrouMaj> VerrouMaj::prendre(const std::filesystem::path& racine, const Delais& delais) {
  auto chemin = racine / "maj.verrou";
  int fd = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return echec(std::format("verrou de mise à jour : {}", std::strerror(errno)));
  // flock has no time limit of its own: the lock is asked for without
  // blocking, again and again, until it is free or the time is up.
  const auto fin = delais.horloge->maintenant() + delais.attente_verrou;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (e == EINTR) continue;
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - delais.horloge->maintenant());
    if (e != EWOULDBLOCK || reste.count() <= 0) {
      ::close(fd);
      if (e != EWOULDBLOCK) return echec(std::format("verrou de mise à jour : {}", std::strerror(e)));
      return echec(std::format("une autre mise à jour de ce jeu est en cours depuis plus de {} s ({})",
                               std::chrono::duration_cast<std::chrono::seconds>(delais.attente_verrou).count(),
                               chemin.string()));
    }
    delais.horloge->dormir(std::min(reste, delais.intervalle_verrou));
  }
  return VerrouMaj(fd);
}

VerrouMaj::~VerrouMaj() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace ls
