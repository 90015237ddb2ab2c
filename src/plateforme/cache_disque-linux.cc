#include "plateforme/cache_disque.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ls::plateforme {

namespace fs = std::filesystem;

std::optional<fs::path> point_de_montage(const fs::path& chemin) {
  std::error_code ec;
  fs::path dossier = fs::canonical(chemin, ec);
  struct stat s {};
  if (ec || ::stat(dossier.c_str(), &s) != 0) return std::nullopt;
  // Up to the last folder on the same device.
  while (dossier.has_relative_path()) {
    struct stat parent {};
    if (::stat(dossier.parent_path().c_str(), &parent) != 0 || parent.st_dev != s.st_dev) break;
    dossier = dossier.parent_path();
  }
  return dossier;
}

CacheDisque::CacheDisque(const fs::path& chemin) {
  if (auto montage = point_de_montage(chemin)) fd_ = ::open(montage->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

CacheDisque::~CacheDisque() {
  if (fd_ >= 0) ::close(fd_);
}

void CacheDisque::vider() const {
  // fdatasync of a folder whose changes the journal has long committed: ext4
  // and XFS then have no journal commit to make and send the disk a lone
  // cache flush. The mount point is such a folder; the game's own folders,
  // changed by every download, would cost a commit each time, and a commit
  // holds back the creation of the next files.
  if (fd_ >= 0) ::fdatasync(fd_);
}

}  // namespace ls::plateforme
