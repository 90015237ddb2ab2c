#include "plateforme/copie.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ls::plateforme {
namespace {

std::error_code derniere() { return {errno, std::system_category()}; }

// The bytes of `source` from its current offset to its end, through user space.
std::error_code recopier(int source, int cible) {
  std::string bloc(size_t{1} << 20, '\0');
  for (;;) {
    ssize_t n = ::read(source, bloc.data(), bloc.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return derniere();
    if (n == 0) return {};
    for (ssize_t fait = 0; fait < n;) {
      ssize_t e = ::write(cible, bloc.data() + fait, static_cast<size_t>(n - fait));
      if (e < 0 && errno == EINTR) continue;
      if (e < 0) return derniere();
      fait += e;
    }
  }
}

}  // namespace

std::error_code copier_fichier(const std::filesystem::path& de, const std::filesystem::path& vers) {
  int source = ::open(de.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return derniere();
  int cible = ::open(vers.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (cible < 0) {
    auto e = derniere();
    ::close(source);
    return e;
  }
  std::error_code erreur;
  if (::ioctl(cible, FICLONE, source) != 0) {
    // No reflink here (another file system, or one without shared blocks).
    struct stat etat {};
    if (::fstat(source, &etat) != 0) {
      erreur = derniere();
    } else {
      off_t reste = etat.st_size;
      while (reste > 0) {
        ssize_t n = ::copy_file_range(source, nullptr, cible, nullptr, static_cast<size_t>(reste), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // not offered here, or the file shrank: finish by hand
        reste -= n;
      }
      if (reste > 0) erreur = recopier(source, cible);
    }
  }
  if (::close(cible) != 0 && !erreur) erreur = derniere();
  ::close(source);
  return erreur;
}

}  // namespace ls::plateforme
