// Log lines: single lines on standard error, each written whole under one
// process-wide lock so that lines of parallel tasks never interleave.
#pragma once

#include <functional>
#include <string_view>

namespace ls::journal {

// Writes `texte` followed by a line feed, whole.
void ligne(std::string_view texte);

// Writes `texte` exactly as given (the caller brings its own line feed), whole.
void ecrire(std::string_view texte);

// Tests capture the lines instead of standard error; an empty function restores it.
// The sink is called under the same lock, with exactly the bytes that would be written.
void capturer(std::function<void(std::string_view)> puits);

}  // namespace ls::journal
