#include "maj/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <format>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "socle/disque.h"

namespace ls::maj {

namespace {

struct Lecture {
  archive* a = archive_read_new();
  ~Lecture() { archive_read_free(a); }
};
struct Ecriture {
  archive* a = archive_write_disk_new();
  ~Ecriture() { archive_write_free(a); }
};

std::string erreur_archive(archive* a, std::string_view quoi) {
  const char* texte = archive_error_string(a);
  return std::format("{} : {}", quoi, texte ? texte : "erreur inconnue");
}

Resultat<void> ouvrir(Lecture& l, std::string_view octets) {
  if (!l.a) return echec("archive illisible : mémoire insuffisante");
  archive_read_support_filter_gzip(l.a);
  archive_read_support_format_tar(l.a);
  if (archive_read_open_memory(l.a, octets.data(), octets.size()) != ARCHIVE_OK) {
    return echec(erreur_archive(l.a, "archive illisible"));
  }
  return {};
}

// Reads the next header; null at the end of the archive.
Resultat<archive_entry*> suivante(Lecture& l) {
  archive_entry* e = nullptr;
  int r = archive_read_next_header(l.a, &e);
  if (r == ARCHIVE_EOF) return nullptr;
  // ARCHIVE_WARN: typically a name that the C locale cannot convert; the bytes are kept.
  if (r < ARCHIVE_WARN) return echec(erreur_archive(l.a, "archive illisible"));
  return e;
}

// An archive path split into its top-level component and the rest.
struct Chemin {
  std::string racine;
  std::vector<std::string> reste;
  std::string texte() const {
    std::string s;
    for (const auto& c : reste) s += (s.empty() ? "" : "/") + c;
    return s;
  }
};

Resultat<Chemin> lire_chemin(const char* nom) {
  if (!nom || !*nom) return echec("entrée sans nom dans l'archive");
  std::string_view texte(nom);
  if (texte.starts_with('/')) return echec(std::format("chemin absolu refusé dans l'archive : {}", texte));
  Chemin c;
  bool premier = true;
  while (!texte.empty()) {
    size_t barre = texte.find('/');
    std::string_view composant = texte.substr(0, barre);
    texte.remove_prefix(barre == std::string_view::npos ? texte.size() : barre + 1);
    if (composant.empty() || (composant == "." && !premier)) continue;
    if (composant == "..") return echec(std::format("chemin avec « .. » refusé dans l'archive : {}", nom));
    if (premier) {
      c.racine = composant;
      premier = false;
    } else {
      c.reste.emplace_back(composant);
    }
  }
  return c;
}

// A link may climb with leading ".." no higher than its own directory's
// depth, then only descend: wherever the links it passes through lead (all
// checked the same way), it cannot leave the top-level directory.
bool lien_interne(const Chemin& lien, std::string_view cible) {
  if (cible.empty() || cible.starts_with('/')) return false;
  size_t profondeur = lien.reste.empty() ? 0 : lien.reste.size() - 1;
  size_t montees = 0;
  bool descendu = false;
  while (!cible.empty()) {
    size_t barre = cible.find('/');
    std::string_view composant = cible.substr(0, barre);
    cible.remove_prefix(barre == std::string_view::npos ? cible.size() : barre + 1);
    if (composant.empty() || composant == ".") continue;
    if (composant == "..") {
      if (descendu || ++montees > profondeur) return false;
    } else {
      descendu = true;
    }
  }
  return true;
}

struct EntreeArchive {
  Chemin chemin;
  std::optional<Chemin> lien_dur;
};

Resultat<void> valider(std::string_view octets, uint64_t taille_max) {
  Lecture l;
  uint64_t taille_totale = 0;
  LS_VERIFIER(ouvrir(l, octets));
  std::vector<EntreeArchive> entrees;
  std::set<std::string> liens;
  std::optional<std::string> racine;
  while (true) {
    LS_ESSAYER(e, suivante(l));
    if (!e) break;
    if (entrees.size() >= kEntreesMax) {
      return echec(std::format("archive refusée : plus de {} entrées", kEntreesMax));
    }
    const char* nom = archive_entry_pathname(e);
    // The size the header announces is what the unpacking writes (sparse files included).
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0) {
      taille_totale += static_cast<uint64_t>(archive_entry_size(e));
      if (taille_totale > taille_max) {
        return echec(std::format("archive refusée : plus de {} octets une fois dépliée", taille_max));
      }
    }
    LS_ESSAYER(chemin, lire_chemin(nom));
    if (racine && *racine != chemin.racine) {
      return echec(std::format("archive refusée : plusieurs dossiers de tête ({} et {})", *racine, chemin.racine));
    }
    racine = chemin.racine;

    EntreeArchive entree{chemin, std::nullopt};
    if (const char* dur = archive_entry_hardlink(e)) {
      LS_ESSAYER(cible, lire_chemin(dur));
      if (cible.racine != chemin.racine || cible.reste.empty()) {
        return echec(std::format("lien refusé dans l'archive : {} -> {}", nom, dur));
      }
      entree.lien_dur = std::move(cible);
    } else {
      switch (archive_entry_filetype(e)) {
        case AE_IFREG: break;
        case AE_IFDIR: break;
        case AE_IFLNK: {
          const char* cible = archive_entry_symlink(e);
          if (!cible || !lien_interne(chemin, cible)) {
            return echec(std::format("lien refusé dans l'archive : {} -> {}", nom, cible ? cible : ""));
          }
          liens.insert(chemin.texte());
          break;
        }
        default: return echec(std::format("type d'entrée refusé dans l'archive : {}", nom));
      }
    }
    if (chemin.reste.empty() && archive_entry_filetype(e) != AE_IFDIR) {
      return echec(std::format("entrée hors du dossier de tête de l'archive : {}", nom));
    }
    entrees.push_back(std::move(entree));
    if (archive_read_data_skip(l.a) != ARCHIVE_OK) return echec(erreur_archive(l.a, "archive illisible"));
  }
  // Nothing may be written through a link of the archive, whatever the order of the entries.
  auto sous_un_lien = [&](const Chemin& c) {
    std::string prefixe;
    for (size_t i = 0; i + 1 < c.reste.size(); ++i) {
      prefixe += (i == 0 ? "" : "/") + c.reste[i];
      if (liens.contains(prefixe)) return true;
    }
    return false;
  };
  for (const auto& entree : entrees) {
    // A hard link to a symbolic link is a second symbolic link, whose target
    // is read from the hard link's place: checked where it was, it may lead out from there.
    if (entree.lien_dur && liens.contains(entree.lien_dur->texte())) {
      return echec(std::format("lien dur vers un lien symbolique refusé dans l'archive : {}/{} -> {}/{}",
                               entree.chemin.racine, entree.chemin.texte(), entree.lien_dur->racine,
                               entree.lien_dur->texte()));
    }
    if (sous_un_lien(entree.chemin) || (entree.lien_dur && sous_un_lien(*entree.lien_dur))) {
      return echec(std::format("entrée placée sous un lien refusée dans l'archive : {}/{}", entree.chemin.racine,
                               entree.chemin.texte()));
    }
  }
  return {};
}

// A full disk is named as such, with the folder being filled (the working
// folder that holds the new launcher's).
std::string erreur_ecriture(Ecriture& w, const std::filesystem::path& dossier) {
  std::error_code ec(archive_errno(w.a), std::system_category());
  if (manque_de_place(ec)) return texte_manque_de_place(dossier.parent_path());
  return erreur_archive(w.a, "écriture impossible");
}

Resultat<void> copier_donnees(Lecture& l, Ecriture& w, const std::filesystem::path& dossier) {
  while (true) {
    const void* bloc = nullptr;
    size_t taille = 0;
    la_int64_t position = 0;
    int r = archive_read_data_block(l.a, &bloc, &taille, &position);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return echec(erreur_archive(l.a, "archive illisible"));
    // libarchive reports a failed write(2) (a full disk) as a mere warning,
    // then sets the file's size anyway: taken as success, the launcher
    // would be installed with holes in its files.
    if (archive_write_data_block(w.a, bloc, taille, position) < ARCHIVE_OK) return echec(erreur_ecriture(w, dossier));
  }
}

}  // namespace

Resultat<void> deballer(std::string_view octets, const std::filesystem::path& dossier, uint64_t taille_max) {
  LS_VERIFIER(valider(octets, taille_max));

  // libarchive's link checks walk the whole destination path; give it one without links.
  std::error_code ec;
  auto base = std::filesystem::canonical(dossier, ec);
  if (ec) return echec(std::format("« {} » : {}", dossier.string(), ec.message()));

  Lecture l;
  LS_VERIFIER(ouvrir(l, octets));
  Ecriture w;
  if (!w.a) return echec("écriture impossible : mémoire insuffisante");
  // Checked above already; libarchive refuses them again while writing.
  archive_write_disk_set_options(w.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  while (true) {
    LS_ESSAYER(e, suivante(l));
    if (!e) break;
    LS_ESSAYER(chemin, lire_chemin(archive_entry_pathname(e)));
    if (chemin.reste.empty()) continue;  // the top-level directory is `dossier` itself
    archive_entry_set_pathname(e, (base / chemin.texte()).c_str());
    if (const char* dur = archive_entry_hardlink(e)) {
      LS_ESSAYER(cible, lire_chemin(dur));
      archive_entry_set_hardlink(e, (base / cible.texte()).c_str());
    }
    archive_entry_set_perm(e, archive_entry_perm(e) & 0777);
    if (archive_write_header(w.a, e) < ARCHIVE_WARN) return echec(erreur_ecriture(w, dossier));
    if (archive_entry_size(e) > 0) LS_VERIFIER(copier_donnees(l, w, dossier));
    if (archive_write_finish_entry(w.a) < ARCHIVE_WARN) return echec(erreur_ecriture(w, dossier));
  }
  if (archive_write_close(w.a) != ARCHIVE_OK) return echec(erreur_ecriture(w, dossier));
  return {};
}

}  // namespace ls::maj
