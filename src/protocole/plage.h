// Byte ranges of the `jeu` scheme: only what a web view asks for when it
// seeks in a file, and nothing that could end in an error answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace ls::protocole {

// Reads a Range header value against a file of `taille` bytes and gives the
// first and last byte (both included), or nothing when the whole file should
// be sent instead: only the first range of a list counts, the end is clamped
// to the file, and anything unsatisfiable or malformed gives nothing (the
// handler never answers 416).
std::optional<std::pair<uint64_t, uint64_t>> plage_octets(std::string_view valeur, uint64_t taille);

// Removes Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string_view sans_blancs(std::string_view texte);

}  // namespace ls::protocole
