#include "maj/remplacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <format>
#include <random>

#include "plateforme/echange.h"
#include "plateforme/privilege.h"
#include "socle/disque.h"
#include "maj/archive.h"

namespace ls::maj {

namespace fs = std::filesystem;

namespace {

std::string texte_es(const fs::path& chemin, const std::error_code& ec) {
  return std::format("« {} » : {}", chemin.string(), ec.message());
}

std::string texte_lecture_seule(const fs::path& bundle) {
  return std::format(
      "Le dossier du launcher (« {} ») est en lecture seule : mise à jour automatique impossible. Le launcher "
      "installé reste tel quel.",
      bundle.string());
}

// An I/O failure on the bundle's side: a read-only file system gets its own text.
std::string texte_bundle(const fs::path& bundle, const fs::path& chemin, const std::error_code& ec) {
  if (ec == std::errc::read_only_file_system) return texte_lecture_seule(bundle);
  return texte_es(chemin, ec);
}

// The working directories are deleted when the installation ends, with
// whatever they still hold (after an exchange: the previous launcher),
// unless the previous launcher had to stay in one of them.
class Nettoyage {
 public:
  ~Nettoyage() {
    std::error_code ec;
    for (const auto& d : dossiers_) fs::remove_all(d, ec);
  }
  void ajouter(fs::path d) { dossiers_.push_back(std::move(d)); }
  void garder(const fs::path& d) { std::erase(dossiers_, d); }

 private:
  std::vector<fs::path> dossiers_;
};

bool existe(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool fichier_ordinaire(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// Where the new launcher is unpacked, and whether renames reach the bundle from there.
struct Travail {
  fs::path dossier;  // the new launcher's folder, already created
  bool meme_volume = true;
};

// The system's temporary folder when it shares the bundle's file system,
// else the bundle's parent. A parent this user may not write to (a launcher
// under /opt) leaves the temporary folder, wherever it lies: the
// administrator's command then stages the launcher beside the bundle.
Resultat<Travail> preparer_travail(const fs::path& bundle, dev_t volume, Systeme& s) {
  const fs::path tmp = s.dossier_temporaire();
  const auto dans = [&](const fs::path& d, bool meme_volume) -> Resultat<Travail> {
    fs::path cree;
    if (auto e = s.creer_dossier_unique(d, ".lanceur-maj-nouveau", cree)) return echec(texte_es(d, e));
    return Travail{cree, meme_volume};
  };
  if (auto d = s.peripherique(tmp); d && *d == volume) return dans(tmp, true);
  const fs::path parent = bundle.parent_path();
  if (auto d = s.peripherique(parent); !d || *d != volume) return echec(std::string(kAutreVolume));
  fs::path cree;
  auto e = s.creer_dossier_unique(parent, ".lanceur-maj-nouveau", cree);
  if (!e) return Travail{cree, true};
  if (e == std::errc::read_only_file_system) return echec(texte_lecture_seule(bundle));
  if (!plateforme::permission_refusee(e)) return echec(texte_es(parent, e));
  return dans(tmp, false);
}

// The previous launcher lies in `courant` and the bundle path is empty: give
// it a name the user can find, beside the bundle path or at home. Where it
// cannot move, `dossier_ancien` (if any) is kept with it.
std::string mettre_de_cote(const fs::path& bundle, const fs::path& courant, Systeme& s, Nettoyage& nettoyage,
                           const fs::path& dossier_ancien) {
  std::string nom = nom_version_precedente(bundle);
  std::vector<fs::path> places{bundle.parent_path()};
  if (auto maison = s.dossier_personnel()) places.push_back(*maison);
  fs::path laisse = courant;
  for (const auto& place : places) {
    fs::path cible = place / nom;
    if (existe(cible)) continue;
    if (!s.deplacer(courant, cible)) {
      laisse = cible;
      break;
    }
  }
  if (laisse == courant) nettoyage.garder(dossier_ancien);
  return std::format("failed to install the update and to restore the previous app, which was left at {}",
                     laisse.string());
}

// A name for the administrator's staging folder beside the bundle; the
// command creates it and fails if anything already has that name.
fs::path nom_etape(const fs::path& bundle) {
  std::random_device alea;
  return bundle.parent_path() / std::format(".lanceur-maj-{:08x}{:08x}", alea(), alea());
}

Resultat<void> remplacer_en_administrateur(const fs::path& bundle, const fs::path& nouveau, Systeme& s,
                                           Nettoyage& nettoyage) {
  const fs::path etape = nom_etape(bundle);
  auto r = s.executer_en_administrateur(plateforme::commande_remplacement(nouveau, bundle, etape));
  if (r) return {};
  // The command puts the old launcher back itself; only if that failed too is it left aside.
  const fs::path courant = etape / "courant";
  if (!existe(bundle) && existe(courant)) return echec(mettre_de_cote(bundle, courant, s, nettoyage, etape));
  return echec(std::format("{} : {} ; le launcher installé n'a pas changé", kEchecPrivilegie, r.error()));
}

}  // namespace

Resultat<void> verifier_dossier_lanceur(const fs::path& dossier) {
  if (!fichier_ordinaire(dossier / kMarqueur)) {
    return echec(std::format(
        "Le launcher n'est pas dans son propre dossier d'installation (« {} » ne contient pas le fichier {}) : "
        "mise à jour automatique impossible.",
        dossier.string(), kMarqueur));
  }
  if (plateforme::en_lecture_seule(dossier)) return echec(texte_lecture_seule(dossier));
  return {};
}

std::string nom_version_precedente(const fs::path& bundle) {
  std::string nom = bundle.filename().string();
  if (nom.ends_with(".app") && nom.size() > 4) return nom.substr(0, nom.size() - 4) + " (previous version).app";
  return nom + " (previous version)";
}

Resultat<void> installer_mise_a_jour(const MiseAJour& maj, std::string_view archive, Systeme& systeme) {
  return installer_bundle(maj.bundle, archive, systeme);
}

Resultat<void> installer_bundle(const fs::path& bundle, std::string_view archive, Systeme& s) {
  LS_ESSAYER(volume, s.peripherique(bundle));
  LS_VERIFIER(verifier_dossier_lanceur(bundle));
  LS_ESSAYER(travail, preparer_travail(bundle, volume, s));
  Nettoyage nettoyage;
  const fs::path nouveau = travail.dossier;
  nettoyage.ajouter(nouveau);

  LS_VERIFIER(deballer(archive, nouveau));
  if (!fichier_ordinaire(nouveau / kMarqueur)) {
    return echec(std::format(
        "archive de mise à jour refusée : elle ne contient pas le fichier {} à sa racine (le launcher installé "
        "ne pourrait plus se mettre à jour)",
        kMarqueur));
  }
  std::error_code ec;
  fs::permissions(nouveau, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return echec(texte_es(nouveau, ec));
  // Every unpacked file and folder reaches the disk before the exchange
  // publishes them: after a power cut the launcher's path never leads to
  // empty files. One syncfs for the whole tree (it shares the bundle's file
  // system) costs one journal commit instead of one per file.
  if (auto e = disque().synchroniser_volume(nouveau)) {
    return echec(manque_de_place(e) ? texte_manque_de_place(nouveau.parent_path()) : texte_es(nouveau, e));
  }
  if (!travail.meme_volume) {
    LS_VERIFIER(remplacer_en_administrateur(bundle, nouveau, s, nettoyage));
  } else {
    fs::path ancien;
    if (auto e = s.creer_dossier_unique(nouveau.parent_path(), ".lanceur-maj-ancien", ancien)) {
      return echec(texte_es(nouveau.parent_path(), e));
    }
    nettoyage.ajouter(ancien);
    const fs::path courant = ancien / "current_app";
    bool privilegie = false;
    if (auto e = s.echanger(nouveau, bundle); e) {
      if (e == std::errc::read_only_file_system) return echec(texte_lecture_seule(bundle));
      privilegie = plateforme::permission_refusee(e);
      if (!privilegie) {
        if (auto e1 = s.deplacer(bundle, courant); e1) {
          if (!plateforme::permission_refusee(e1)) return echec(texte_bundle(bundle, bundle, e1));
          privilegie = true;
        } else if (auto e2 = s.deplacer(nouveau, bundle); e2) {
          if (s.deplacer(courant, bundle)) return echec(mettre_de_cote(bundle, courant, s, nettoyage, ancien));
          if (!plateforme::permission_refusee(e2)) return echec(texte_bundle(bundle, bundle, e2));
          privilegie = true;
        }
      }
    }
    if (privilegie) LS_VERIFIER(remplacer_en_administrateur(bundle, nouveau, s, nettoyage));
  }
  // The new name, then. A failure here changes nothing any more: the new
  // launcher is in place, and the worst a power cut could do is bring back
  // the old one, whole.
  disque().synchroniser_dossier(bundle.parent_path());
  // Desktop environments cache launchers by their directory's time stamps.
  utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  return {};
}

}  // namespace ls::maj
