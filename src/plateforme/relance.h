// Starting the launcher again after it replaced itself.
#pragma once

#include <filesystem>

#include "socle/erreur.h"

namespace ls::plateforme {

// The running executable's path as the kernel names it (/proc/self/exe).
// Read it before any update is installed: once the launcher's directory has
// been swapped, the link names the old file in its new place, and then a
// deleted file.
Resultat<std::filesystem::path> chemin_executable();

// Replaces this process with `executable` (the path read at start-up: after
// an update it names the new launcher, which took the old one's place),
// given the original arguments with the program name replaced by that path.
// Every descriptor but the standard three is marked close-on-exec first, so
// that the new launcher does not inherit sockets and pipes of the old one,
// and finished children are reaped. Returns only if the exec failed: then it
// writes one log line and ends the process with status 1.
[[noreturn]] void relancer(const std::filesystem::path& executable, char** argv_originaux);

}  // namespace ls::plateforme
