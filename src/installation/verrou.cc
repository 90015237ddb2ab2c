#include "installation/verrou.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <format>

namespace ls {

Resultat<VerrouMaj> VerrouMaj::prendre(const std::filesystem::path& racine) {
  auto chemin = racine / "maj.verrou";
  int fd = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return echec(std::format("verrou de mise à jour : {}", std::strerror(errno)));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return echec(std::format("verrou de mise à jour : {}", std::strerror(e)));
  }
  return VerrouMaj(fd);
}

VerrouMaj::~VerrouMaj() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace ls
