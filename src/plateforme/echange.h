// Renames inside one file system, without ever copying: what the replacement
// of the launcher's own directory is built from.
#pragma once

#include <filesystem>
#include <system_error>

namespace ls::plateforme {

// Swaps `a` and `b` in one atomic step (both must exist, on the same file
// system). Either both names change or neither does, so the launcher's
// directory is never missing, not even for an instant.
std::error_code echanger(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames `de` to `vers`, which must not exist yet: an existing `vers`
// (even an empty directory, which a plain rename would silently replace)
// gives `file_exists`.
std::error_code deplacer(const std::filesystem::path& de, const std::filesystem::path& vers);

// True when `chemin` lies on a file system mounted read-only (statvfs).
bool en_lecture_seule(const std::filesystem::path& chemin);

// True for the failures that mean "not allowed here" (EACCES, EPERM): the
// caller may then try again with administrator rights.
bool permission_refusee(const std::error_code& erreur);

}  // namespace ls::plateforme
