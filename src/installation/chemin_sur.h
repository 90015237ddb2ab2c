// The manifest path rule: the only way a path named by the game server (or
// by the publishing tool's input) becomes a place on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ls {

// Joins the "/"-separated relative `chemin` below `base`, or gives nothing
// when the path could leave `base` or name it ambiguously: empty, absolute,
// containing "\", ":" or NUL, or with an empty, "." or ".." piece.
std::optional<std::filesystem::path> chemin_sur(const std::filesystem::path& base, std::string_view chemin);

}  // namespace ls
