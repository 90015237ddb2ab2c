#include "installation/elaguer.h"

#include <vector>

#include "installation/chemin_sur.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// Gives whether `dossier` ended up empty.
Resultat<bool> elaguer_dossier(const fs::path& dossier, const Garder& garder, std::set<fs::path>* changes) {
  // Listed first and acted on afterwards: removing while reading a directory
  // may make the listing skip or repeat entries.
  std::vector<fs::directory_entry> entrees;
  std::error_code ec;
  for (fs::directory_iterator it(dossier, ec), fin; !ec && it != fin; it.increment(ec)) entrees.push_back(*it);
  if (ec) return echec(ec.message());

  bool vide = true;
  for (const auto& entree : entrees) {
    // The listing's own kind when it gives one, else a status that does not follow links.
    auto type = entree.symlink_status(ec).type();
    if (ec) return echec(ec.message());
    if (type == fs::file_type::directory) {
      LS_ESSAYER(sous_vide, elaguer_dossier(entree.path(), garder, changes));
      if (sous_vide) {
        fs::remove(entree.path(), ec);
        if (ec) return echec(ec.message());
        if (changes) changes->insert(dossier);
      } else {
        vide = false;
      }
    } else if (garder.contains(entree.path())) {
      vide = false;
    } else {
      fs::remove(entree.path(), ec);
      if (ec) return echec(ec.message());
      if (changes) changes->insert(dossier);
    }
  }
  return vide;
}

}  // namespace

Garder a_garder(const fs::path& dossier_fichiers, const Fichiers& fichiers) {
  Garder garder;
  for (const auto& [chemin, entree] : fichiers) {
    if (auto sur = chemin_sur(dossier_fichiers, chemin)) garder.insert(std::move(*sur));
  }
  return garder;
}

Resultat<void> elaguer(const fs::path& dossier, const Garder& garder, std::set<fs::path>* changes) {
  LS_ESSAYER(vide, elaguer_dossier(dossier, garder, changes));
  (void)vide;  // "fichiers" itself always stays
  return {};
}

}  // namespace ls
