// Unpacking a verified launcher archive (gzip-compressed tar) from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "socle/erreur.h"

namespace ls::maj {

// No real launcher comes near this many files; a signed archive holding more
// is a mistake, and reading it would only fill the disk.
inline constexpr size_t kEntreesMax = 100'000;
// The same for the unpacked size: a few megabytes of zeros compress a
// thousandfold, and the archive's own size cap says nothing of what it holds.
inline constexpr uint64_t kTailleDeplieeMax = uint64_t{1} << 30;

// Unpacks `archive` into the existing directory `dossier`, dropping the first
// component of every path so that the archive's top-level directory becomes
// `dossier` itself. The whole archive is read once first and refused, before
// anything is written, when an entry:
//  - has an absolute path or a ".." component, or lies under another top-level directory;
//  - is a device, a FIFO or a socket;
//  - is a symbolic link that is absolute or leads above the top-level directory
//    (only leading ".." are allowed, as many as the link's own depth), or lies
//    below another link of the archive;
//  - is a hard link to a path that breaks these rules, or to a symbolic link of the archive;
// or when there are more than kEntreesMax entries, or their files add up to more
// than `taille_max` bytes. Set-uid, set-gid and sticky
// bits are dropped; ownership is the current user's.
// A write that fails for lack of space gives the lack-of-space text naming
// the folder that holds `dossier` (the working folder of an installation).
Resultat<void> deballer(std::string_view archive, const std::filesystem::path& dossier,
                        uint64_t taille_max = kTailleDeplieeMax);

}  // namespace ls::maj
