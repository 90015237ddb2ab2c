// The file-system calls that make written data durable and publish it.
//
// A rename publishes a file or a folder; after a power cut the disk may hold
// the rename without the data it points to (zero-length files under their
// final names) unless the data was flushed first. Every place that publishes
// by renaming goes through this interface, in the order: flush the data,
// rename, flush the directory that holds the new name. Tests put a recording
// double in place to check that order on a real update.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ls {

class Disque {
 public:
  virtual ~Disque() = default;

  // An open file: its data and size reach the disk (socle/appels_systeme.h).
  virtual std::error_code synchroniser(int fd, const std::filesystem::path& chemin);
  // A directory: the names created, renamed or removed in it reach the disk.
  virtual std::error_code synchroniser_dossier(const std::filesystem::path& dossier);
  // The file system that holds `chemin`: everything written there reaches
  // the disk in one call. Thousands of small staged files cost one journal
  // commit this way instead of one each.
  virtual std::error_code synchroniser_volume(const std::filesystem::path& chemin);
  // Starts writing the open file's data to the disk and returns without
  // waiting: the flush that later makes it durable (`synchroniser`,
  // `synchroniser_volume`) finds that much less left to wait for. A hint
  // only; nothing is durable because of it.
  virtual void amorcer_vidage(int fd);
  // rename(2): replaces an existing file at `vers` in one step.
  virtual std::error_code renommer(const std::filesystem::path& de, const std::filesystem::path& vers);
  // Removes one file or empty directory; a missing one is no error (gives false).
  virtual bool supprimer(const std::filesystem::path& chemin, std::error_code& erreur);
};

// The one in use: the real system unless a test replaced it.
Disque& disque();

// While it lives, `disque()` gives `remplacant` (tests only; not nestable).
class DisqueRemplace {
 public:
  explicit DisqueRemplace(Disque& remplacant);
  ~DisqueRemplace();
  DisqueRemplace(const DisqueRemplace&) = delete;
  DisqueRemplace& operator=(const DisqueRemplace&) = delete;
};

// A write that failed for lack of space (ENOSPC, or a quota: EDQUOT).
bool manque_de_place(const std::error_code& erreur);
// "espace disque insuffisant dans « {dossier} » : libérez de la place puis réessayez"
std::string texte_manque_de_place(const std::filesystem::path& dossier);
// The lack-of-space text when `erreur` is one, else the system's own text.
std::string texte_disque(const std::error_code& erreur, const std::filesystem::path& dossier);
// Recognises the lack-of-space text, so that the update can stop at once instead of retrying.
bool est_manque_de_place(std::string_view texte);

}  // namespace ls
