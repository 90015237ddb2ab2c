// A fresh ext4 file system on a loop device, whose power can be cut: the
// file system's shutdown ioctl without flushing its journal drops every
// write not yet committed, as a power loss would, and a remount replays the
// journal as the next boot would. Root only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "socle/erreur.h"

namespace ls::coupures {

// Why cuts cannot be played here (not root, no loop device, no mkfs.ext4), or nothing.
std::optional<std::string> coupure_impossible();

class Disque {
 public:
  // An image of `taille` bytes at `image`, formatted ext4 (journal, delayed
  // allocation: Debian's defaults) and mounted on `point` (created).
  static Resultat<std::unique_ptr<Disque>> creer(const std::filesystem::path& image, const std::filesystem::path& point,
                                                 uint64_t taille);
  ~Disque();  // unmounted, image deleted
  Disque(const Disque&) = delete;
  Disque& operator=(const Disque&) = delete;

  const std::filesystem::path& point() const { return point_; }

  // Everything written so far reaches the disk (syncfs).
  Resultat<void> tout_ecrire();
  // The journal commits now what it holds (names, sizes, renames) without
  // writing the delayed data of other files, as the periodic commit or an
  // unrelated program's fsync would: a small file of its own is written and
  // flushed.
  Resultat<void> valider_journal();
  // Only `fichier`'s data is written, with the journal's transaction (fsync).
  Resultat<void> ecrire_seul(const std::filesystem::path& fichier);
  // The power goes: nothing more reaches the disk.
  Resultat<void> couper();
  // Unmounted and mounted again: the disk as the next boot finds it.
  Resultat<void> remonter();

 private:
  Disque() = default;
  Resultat<void> monter();
  Resultat<void> demonter();

  std::filesystem::path image_, point_;
  bool monte_ = false;
};

}  // namespace ls::coupures
