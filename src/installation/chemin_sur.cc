#include "installation/chemin_sur.h"

namespace ls {

std::optional<std::filesystem::path> chemin_sur(const std::filesystem::path& base, std::string_view chemin) {
  if (chemin.empty() || chemin.front() == '/') return std::nullopt;
  // "\" and ":" mean something to other systems (separators, drive letters,
  // alternate streams); a manifest that works only on Linux is a bad manifest.
  if (chemin.find_first_of("\\:") != std::string_view::npos) return std::nullopt;
  // The file system reads a name up to its first NUL: "jeu.pak\0" and
  // "jeu.pak" would be two entries of the manifest sharing one file.
  if (chemin.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path sortie = base;
  size_t debut = 0;
  for (;;) {
    size_t fin = chemin.find('/', debut);
    std::string_view piece = chemin.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    sortie /= std::filesystem::path(std::string(piece));
    if (fin == std::string_view::npos) break;
    debut = fin + 1;
  }
  return sortie;
}

}  // namespace ls
