#include "updater/installation.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <format>

#include "plateforme/echange.h"
#include "plateforme/privilege.h"
#include "socle/disque.h"
#include "updater/archive.h"

namespace ls::maj {

namespace fs = std::filesystem;

namespace {

std::string texte_es(const fs::path& chemin, const std::error_code& ec) {
  return std::format("« {} » : {}", chemin.string(), ec.message());
}

Resultat<fs::path> dossier_unique(const fs::path& dans, std::string_view prefixe) {
  std::string modele = (dans / std::format("{}-XXXXXX", prefixe)).string();
  if (!mkdtemp(modele.data())) return echec(texte_es(modele, {errno, std::system_category()}));
  return fs::path(modele);
}

// The two working directories are deleted when the installation ends, with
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

Resultat<fs::path> choisir_dossier_travail(const fs::path& bundle, dev_t volume, Systeme& s) {
  fs::path tmp = s.dossier_temporaire();
  if (auto d = s.peripherique(tmp); d && *d == volume) return tmp;
  fs::path parent = bundle.parent_path();
  if (auto d = s.peripherique(parent); d && *d == volume) return parent;
  return echec(std::string(kAutreVolume));
}

// The previous launcher lies in `courant` and the bundle path is empty: give
// it a name the user can find, beside the bundle path or at home.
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

}  // namespace

std::string nom_version_precedente(const fs::path& bundle) {
  std::string nom = bundle.filename().string();
  if (nom.ends_with(".app") && nom.size() > 4) return nom.substr(0, nom.size() - 4) + " (previous version).app";
  return nom + " (previous version)";
}

std::string commande_privilegiee(const fs::path& nouveau, const fs::path& bundle, const fs::path& courant) {
  // The new files take the installed directory's owner first: unpacked by
  // the user, they would otherwise leave a launcher that other accounts run
  // writable by that one user. `mv --exchange` (coreutils 9.5 and later) is
  // the atomic swap; an older mv refuses the option without touching
  // anything, and the moves follow.
  return std::format(
      "chown -R -h --reference={1} -- {0} || exit 1\n"
      "if mv --exchange -T -- {0} {1} 2>/dev/null; then rm -rf -- {0}; exit 0; fi\n"
      "mv -T -- {1} {2} || exit 1\n"
      "if mv -T -- {0} {1}; then rm -rf -- {2}; exit 0; fi\n"
      "mv -T -- {2} {1}\n"
      "exit 1\n",
      plateforme::mot_shell(nouveau.string()), plateforme::mot_shell(bundle.string()),
      plateforme::mot_shell(courant.string()));
}

Resultat<void> installer_mise_a_jour(const MiseAJour& maj, std::string_view archive, Systeme& systeme) {
  return installer_bundle(maj.bundle, archive, systeme);
}

Resultat<void> installer_bundle(const fs::path& bundle, std::string_view archive, Systeme& s) {
  LS_ESSAYER(volume, s.peripherique(bundle));
  LS_ESSAYER(travail, choisir_dossier_travail(bundle, volume, s));
  Nettoyage nettoyage;
  LS_ESSAYER(nouveau, dossier_unique(travail, ".lanceur-maj-nouveau"));
  nettoyage.ajouter(nouveau);
  LS_ESSAYER(ancien, dossier_unique(travail, ".lanceur-maj-ancien"));
  nettoyage.ajouter(ancien);

  LS_VERIFIER(deballer(archive, nouveau));
  std::error_code ec;
  fs::permissions(nouveau, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return echec(texte_es(nouveau, ec));
  // Every unpacked file and folder reaches the disk before the exchange
  // publishes them: after a power cut the launcher's path never leads to
  // empty files. One syncfs for the whole tree (it shares the bundle's file
  // system) costs one journal commit instead of one per file.
  if (auto e = disque().synchroniser_volume(nouveau)) {
    return echec(manque_de_place(e) ? texte_manque_de_place(travail) : texte_es(nouveau, e));
  }

  const fs::path courant = ancien / "current_app";
  bool privilegie = false;
  if (auto e = s.echanger(nouveau, bundle); e) {
    privilegie = plateforme::permission_refusee(e);
    if (!privilegie) {
      if (auto e1 = s.deplacer(bundle, courant); e1) {
        if (!plateforme::permission_refusee(e1)) return echec(texte_es(bundle, e1));
        privilegie = true;
      } else if (auto e2 = s.deplacer(nouveau, bundle); e2) {
        if (s.deplacer(courant, bundle)) return echec(mettre_de_cote(bundle, courant, s, nettoyage, ancien));
        if (!plateforme::permission_refusee(e2)) return echec(texte_es(bundle, e2));
        privilegie = true;
      }
    }
  }
  if (privilegie) {
    if (!s.executer_en_administrateur(commande_privilegiee(nouveau, bundle, courant))) {
      // The command puts the old launcher back itself; only if that failed too is it left aside.
      if (!existe(bundle) && existe(courant)) return echec(mettre_de_cote(bundle, courant, s, nettoyage, ancien));
      return echec(std::string(kEchecPrivilegie));
    }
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
