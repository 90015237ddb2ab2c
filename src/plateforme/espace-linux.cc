/*
 * Turns one statvfs call into a byte count.
 */
#include "plateforme/espace.h"

#include <sys/statvfs.h>

namespace ls::plateforme {

std::optional<uint64_t> espace_libre(const std::filesystem::path& chemin) {
  struct statvfs s {};
  if (::statvfs(chemin.c_str(), &s) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize, not of f_bsize.
  return static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_frsize);
}

}  // namespace ls::plateforme
