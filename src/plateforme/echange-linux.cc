#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "plateforme/echange.h"

namespace ls::plateforme {

namespace {
std::error_code derniere_erreur() { return {errno, std::system_category()}; }
}  // namespace

std::error_code echanger(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  return derniere_erreur();
}

std::error_code deplacer(const std::filesystem::path& de, const std::filesystem::path& vers) {
  if (renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, vers.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  // Some file systems (older network or FUSE ones) do not know RENAME_NOREPLACE;
  // there the check and the rename are two steps, which is acceptable for
  // directories that only this process creates.
  if (e != EINVAL && e != ENOSYS) return {e, std::system_category()};
  struct stat st {};
  if (lstat(vers.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
  if (rename(de.c_str(), vers.c_str()) == 0) return {};
  return derniere_erreur();
}

bool en_lecture_seule(const std::filesystem::path& chemin) {
  struct statvfs sv {};
  return statvfs(chemin.c_str(), &sv) == 0 && (sv.f_flag & ST_RDONLY) != 0;
}

bool permission_refusee(const std::error_code& erreur) {
  return erreur == std::errc::permission_denied || erreur == std::errc::operation_not_permitted;
}

}  // namespace ls::plateforme
