// A local copy of a whole file, as cheap as the file system allows.
#pragma once

#include <filesystem>
#include <system_error>

namespace ls::plateforme {

// Copies `de` to `vers` (created, or emptied), with permission bits 0666
// less the file-creation mask: a reflink sharing the blocks where the file
// system offers one (FICLONE), else copy_file_range in the kernel, else
// read and write. The caller checks what it got: nothing here vouches for
// the content.
std::error_code copier_fichier(const std::filesystem::path& de, const std::filesystem::path& vers);

}  // namespace ls::plateforme
