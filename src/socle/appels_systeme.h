// The few system calls that socle itself makes. They are declared here, below
// every module, and implemented once per system in src/plateforme/
// (appels_systeme-linux.cc), which socle's own files never include: the
// plumbing stays portable and the layers keep looking downward.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ls::plateforme {

// Names the calling thread, for debuggers, `top -H` and crash reports. The
// system keeps only the first 15 bytes of `nom` (a longer name is cut there
// rather than refused).
void nommer_fil(std::string_view nom);

// Turns TCP keep-alive on for the socket `fd`, so that a connection whose
// peer vanished (a sleeping laptop, a dropped Wi-Fi link) is noticed by the
// system: the first probe after `repos` without traffic, then one every
// `repos`, and the connection is given up after `sondes` unanswered probes.
// Failures are ignored: the transfer's own silence limit still ends a dead
// connection.
void garder_en_vie(int fd, std::chrono::seconds repos, int sondes);

// The flushes that take written data from the system's cache to the disk
// itself (socle/disque.h orders them around renames):
// the open file `fd`, its data and size;
std::error_code vider_fichier(int fd);
// the names created, renamed or removed in `dossier`;
std::error_code vider_dossier(const std::filesystem::path& dossier);
// the open file `fd`'s data sent toward the disk without waiting for it
// (errors ignored: the flushes above still report them);
void amorcer_vidage(int fd);
// everything written on the file system that holds `chemin`, in one call:
// thousands of small files cost one journal commit this way instead of one each.
std::error_code vider_volume(const std::filesystem::path& chemin);

}  // namespace ls::plateforme
