// What the file system holding a folder can still take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ls::plateforme {

// Bytes an unprivileged process may still write on the file system that
// holds `chemin` (statvfs: available blocks times their size); nothing when
// it cannot be asked.
std::optional<uint64_t> espace_libre(const std::filesystem::path& chemin);

}  // namespace ls::plateforme
