/*
 * Turns a list of described entries into a compressed tar held in a string, using libarchive. Each
 * entry becomes a header followed by its content, and a write callback appends the compressed
 * bytes to the string as libarchive hands them over. The string is complete only once the archive
 * has been closed.
 */
#include "maj/aide.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace ls::test {

std::string tar_gz(const std::vector<EntreeTar>& entrees) {
  std::string sortie;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // A last block of one byte means no padding, so the string ends where the gzip data ends.
  archive_write_set_bytes_in_last_block(a, 1);
  auto ecrire = [](archive*, void* s, const void* octets, size_t n) -> la_ssize_t {
    static_cast<std::string*>(s)->append(static_cast<const char*>(octets), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &sortie, nullptr, ecrire, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open");
  }
  for (const auto& en : entrees) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, en.chemin.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(en.mode));
    switch (en.type) {
      case EntreeTar::Type::Fichier:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(en.contenu.size()));
        break;
      case EntreeTar::Type::Dossier: archive_entry_set_filetype(e, AE_IFDIR); break;
      case EntreeTar::Type::Lien:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, en.cible.c_str());
        break;
      // The target is a path as stored in the archive, not one relative to the link.
      case EntreeTar::Type::LienDur:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, en.cible.c_str());
        break;
      case EntreeTar::Type::Fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
    }
    archive_write_header(a, e);
    if (!en.contenu.empty()) archive_write_data(a, en.contenu.data(), en.contenu.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the tar and of the gzip stream through the callback, so it must come
  // before the return.
  archive_write_close(a);
  archive_write_free(a);
  return sortie;
}

}  // namespace ls::test
