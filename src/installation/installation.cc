#include "installation/installation.h"

#include <future>
#include <set>

#include "installation/chemin_sur.h"
#include "installation/elaguer.h"
#include "socle/disque.h"
#include "socle/taches.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// Folders whose names changed: flushed once each, after all the renames and
// before installe.json says the build is complete.
using Dossiers = std::set<fs::path>;

// A build that turns a file into a directory ("a" before, "a/b" now) finds
// the old file where a directory must go; creating the directory would fail
// at every attempt and the game could never be updated again. Anything that
// is not a directory there is in the way of the manifest and is removed.
Resultat<void> degager_parents(const fs::path& fichiers, const fs::path& destination, Dossiers& dossiers) {
  std::error_code ec;
  fs::path parent = fichiers;
  // Each folder from "fichiers" down may be new or lose an entry.
  dossiers.insert(fichiers);
  bool degage = false;
  for (const auto& piece : destination.parent_path().lexically_relative(fichiers)) {
    if (piece == ".") continue;  // a file right below "fichiers"
    parent /= piece;
    dossiers.insert(parent);
    if (degage || fs::is_directory(fs::status(parent, ec))) continue;
    degage = true;
    if (!fs::exists(fs::symlink_status(parent, ec))) continue;
    fs::remove(parent, ec);
    if (ec) return echec(ec.message());
  }
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return echec(texte_disque(ec, fichiers));
  return {};
}

Resultat<void> installer_un(const fs::path& fichiers, const Verifie& verifie, Dossiers& dossiers) {
  const auto& [chemin, source] = verifie;
  auto destination = chemin_sur(fichiers, chemin);
  if (!destination) return echec("chemin refusé");
  LS_VERIFIER(degager_parents(fichiers, *destination, dossiers));
  std::error_code ec;
  if (fs::is_directory(fs::status(*destination, ec))) {
    // A link to a directory goes as a link; what it points to is not ours.
    if (fs::is_symlink(fs::symlink_status(*destination, ec))) {
      fs::remove(*destination, ec);
    } else {
      fs::remove_all(*destination, ec);
    }
    if (ec) return echec(ec.message());
  }
  // rename(2) replaces an existing file in one step: a listed path always
  // holds either the previous file or the complete new one.
  if (auto e = disque().renommer(source, *destination)) return echec(e.message());
  return {};
}

// A first install (or one after every file was pruned away) downloaded the
// whole build into the staging folder, laid out as `fichiers` must be: one
// rename puts it all in place at once instead of one per file. Whether that
// applies: every file must be staged where it belongs (the staging folder,
// "/", the manifest path). One gone missing is reported by the per-file
// way, as its rename fails.
bool tout_en_place(const fs::path& racine, const Manifeste& manifeste, const std::vector<Verifie>& verifies) {
  if (verifies.empty() || verifies.size() != manifeste.fichiers.size()) return false;
  auto staging = racine / "telechargement" / "verifies";
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(staging, ec))) return false;
  const std::string& base = staging.native();
  for (const auto& [chemin, source] : verifies) {
    const std::string& s = source.native();
    bool a_sa_place = s.size() == base.size() + 1 + chemin.size() && s.starts_with(base) && s[base.size()] == '/' &&
                      s.ends_with(chemin);
    if (!a_sa_place || !fs::is_regular_file(fs::symlink_status(source, ec))) return false;
  }
  return true;
}

// The staged build put in place whole, once `tout_en_place` said it may be.
// Gives false when that cannot be done and nothing was changed.
bool installer_d_un_bloc(const fs::path& racine) {
  auto fichiers = racine / "fichiers";
  std::error_code ec;
  auto etat = fs::symlink_status(fichiers, ec);
  if (etat.type() == fs::file_type::directory) {
    // remove() takes only an empty directory: anything in it keeps the per-file way.
    if (!fs::remove(fichiers, ec)) return false;
  } else if (etat.type() != fs::file_type::not_found) {
    return false;
  }
  return !disque().renommer(racine / "telechargement" / "verifies", fichiers);
}

Resultat<void> synchroniser_dossiers(const Dossiers& dossiers, const fs::path& fichiers) {
  for (const auto& dossier : dossiers) {
    auto e = disque().synchroniser_dossier(dossier);
    // Pruned away since, with its parent among those flushed.
    if (e && e != std::errc::no_such_file_or_directory) return echec(texte_disque(e, fichiers));
  }
  return {};
}

}  // namespace

Resultat<void> installer_fichiers(const fs::path& racine, const Manifeste& manifeste,
                                  const std::vector<Verifie>& verifies, const Emetteur& emettre) {
  emettre_progression(emettre, "installation");
  auto fichiers = racine / "fichiers";
  // A look at each staged file, on the pool while the flush below waits
  // for the disk: made after it, 2,000 of them added 5 to 9 ms to a first
  // install.
  std::future<bool> en_place;
  if (!verifies.empty() && verifies.size() == manifeste.fichiers.size()) {
    en_place = taches::bloquant().executer([&] { return tout_en_place(racine, manifeste, verifies); });
  }
  std::error_code vidage;
  // The staged files' data reaches the disk before any rename publishes
  // them: one syncfs for the lot (renames need staging and "fichiers" on
  // the game root's file system) costs one journal commit where an fsync
  // per file would cost thousands.
  if (!verifies.empty()) vidage = disque().synchroniser_volume(racine);
  // Waited for on every path: the look reads this call's arguments.
  const bool d_un_bloc = en_place.valid() && en_place.get();
  if (vidage) return echec(texte_disque(vidage, racine));
  std::error_code ec;
  if (d_un_bloc && installer_d_un_bloc(racine)) {
    if (auto e = disque().synchroniser_dossier(racine)) return echec(texte_disque(e, racine));
    fs::remove_all(racine / "telechargement", ec);
    return {};
  }
  Dossiers dossiers;
  for (const auto& verifie : verifies) LS_VERIFIER(installer_un(fichiers, verifie, dossiers));
  LS_VERIFIER(elaguer(fichiers, a_garder(fichiers, manifeste.fichiers), &dossiers));
  LS_VERIFIER(synchroniser_dossiers(dossiers, fichiers));
  fs::remove_all(racine / "telechargement", ec);
  return {};
}

}  // namespace ls
