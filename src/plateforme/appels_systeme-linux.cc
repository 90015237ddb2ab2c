#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "socle/appels_systeme.h"

namespace ls::plateforme {
namespace {

std::error_code erreur_systeme() { return {errno, std::system_category()}; }

int fsync_sans_eintr(int fd) {
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

// Opens, applies `appel` to the descriptor, closes.
template <class Appel>
std::error_code sur_descripteur(const std::filesystem::path& chemin, int drapeaux, Appel appel) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | drapeaux);
  if (fd < 0) return erreur_systeme();
  std::error_code e;
  if (appel(fd) != 0) e = erreur_systeme();
  ::close(fd);
  return e;
}

}  // namespace

void nommer_fil(std::string_view nom) {
  // The kernel's limit is 16 bytes with the final zero; longer gives ERANGE.
  const std::string court(nom.substr(0, 15));
  pthread_setname_np(pthread_self(), court.c_str());
}

void garder_en_vie(int fd, std::chrono::seconds repos, int sondes) {
  int oui = 1, secondes = static_cast<int>(repos.count());
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &oui, sizeof oui);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secondes, sizeof secondes);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secondes, sizeof secondes);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &sondes, sizeof sondes);
}

std::error_code vider_fichier(int fd) {
  if (fsync_sans_eintr(fd) != 0) return erreur_systeme();
  return {};
}

void amorcer_vidage(int fd) {
  // What dpkg does while unpacking: write-back starts as each file is done,
  // while the next ones are still coming, instead of all of it at the final
  // syncfs.
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::error_code vider_dossier(const std::filesystem::path& dossier) {
  return sur_descripteur(dossier, O_DIRECTORY, fsync_sans_eintr);
}

std::error_code vider_volume(const std::filesystem::path& chemin) {
  // Since Linux 5.8 syncfs reports the write-back errors of the file system.
  return sur_descripteur(chemin, 0, ::syncfs);
}

}  // namespace ls::plateforme
