/*
 * Compares what lies on disk with builds held in memory and describes differences as text, an
 * empty string meaning none. examiner_jeu accepts a mixture of two builds, as a cut may leave one,
 * and gathers its findings in a Constat; ecart_jeu and ecart_lanceur accept a single exact content
 * and stop at the first difference. The walk is done by parcourir, and ecart_fichiers serves
 * wherever an exact tree is demanded: a finished game, a launcher, or a build that installe.json
 * declares complete.
 */
#include "coupures/controle.h"

#include <format>

#include "coupures/processus.h"
#include "installation/installe.h"
#include "etat/etat.h"

namespace ls::coupures {
namespace {

namespace fs = std::filesystem;

// Works on the text of the paths alone, so links are not resolved, and gives "/" separators to
// match the keys of a build.
std::string relatif(const fs::path& p, const fs::path& base) { return p.lexically_relative(base).generic_string(); }

std::string nom_build(const Build& b) { return b.id.empty() ? "aucun build" : b.id; }

// Every entry below `dossier`, without following links; `voir` gives false to stop.
void parcourir(const fs::path& dossier, const std::function<bool(const fs::path&, fs::file_type)>& voir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dossier, ec), fin; !ec && it != fin; it.increment(ec)) {
    // symlink_status gives the type of the link itself, so callers see a link as neither file nor
    // directory, even when its target is one.
    if (!voir(it->path(), it->symlink_status(ec).type())) return;
  }
}

// "" when `fichiers` is exactly `build`: its files with their contents, the directories they imply, nothing else.
std::string ecart_fichiers(const fs::path& fichiers, const Build& build) {
  auto dossiers = dossiers_de(build);
  std::string ecart;
  // Counts only files that match. The walk meets each path once, so reaching the size of the
  // manifest proves that none is missing.
  size_t vus = 0;
  parcourir(fichiers, [&](const fs::path& p, fs::file_type type) {
    auto r = relatif(p, fichiers);
    if (type == fs::file_type::directory) {
      if (!dossiers.contains(r)) ecart = std::format("dossier {} en trop", r);
    } else if (auto f = build.fichiers.find(r); f == build.fichiers.end()) {
      ecart = std::format("{} en trop", r);
    } else if (type != fs::file_type::regular) {
      // Must come before the content is read: lire_texte follows links, so a link to a file with
      // the right content would pass.
      ecart = std::format("{} n'est pas un fichier", r);
    } else if (lire_texte(p) != f->second) {
      ecart = std::format("{} n'est pas celui de {}", r, build.id);
    } else {
      ++vus;
    }
    return ecart.empty();
  });
  // Meaningful only when the walk found nothing wrong, since it stops at the first difference and
  // leaves the count short. With 3 files listed and 2 matched, the loop names the absent one.
  if (ecart.empty() && vus != build.fichiers.size()) {
    for (const auto& [chemin, contenu] : build.fichiers) {
      std::error_code ec;
      if (!fs::is_regular_file(fs::symlink_status(fichiers / chemin, ec))) return std::format("{} manque", chemin);
    }
  }
  return ecart;
}

}  // namespace

Constat examiner_jeu(const fs::path& racine, const Build& avant, const Build& apres) {
  Constat c;
  const auto fichiers = racine / "fichiers";
  const auto dossiers_avant = dossiers_de(avant);
  const auto dossiers_apres = dossiers_de(apres);
  parcourir(fichiers, [&](const fs::path& p, fs::file_type type) {
    auto r = relatif(p, fichiers);
    if (type == fs::file_type::directory) {
      // Where a path is a file in one build and a directory in the other, both shapes are accepted
      // here.
      if (!dossiers_avant.contains(r) && !dossiers_apres.contains(r)) {
        c.etrangers.push_back(std::format("{} : dossier qu'aucun des deux builds n'a", r));
      }
      return true;
    }
    auto a = avant.fichiers.find(r);
    auto b = apres.fichiers.find(r);
    if (a == avant.fichiers.end() && b == apres.fichiers.end()) {
      c.etrangers.push_back(std::format("{} : chemin qu'aucun des deux manifestes ne liste", r));
      return true;
    }
    if (type != fs::file_type::regular) {
      c.etrangers.push_back(std::format("{} : ni un fichier ni un dossier", r));
      return true;
    }
    ++c.fichiers_vus;
    auto contenu = lire_texte(p);
    // The whole content must match one version: a half-written file equals neither and is
    // reported. For a file that did not change, both tests are true.
    bool de_avant = a != avant.fichiers.end() && a->second == contenu;
    bool de_apres = b != apres.fichiers.end() && b->second == contenu;
    if (!de_avant && !de_apres) {
      c.etrangers.push_back(std::format("{} : {} octets, ni la version de {} ni celle de {}", r, contenu.size(),
                                        nom_build(avant), nom_build(apres)));
    }
    return true;
  });

  // Judged as the engine judges it at its next start: only a record that
  // lets it skip the update can hide a broken game.
  if (auto installe = lire_installe(racine)) {
    // The state is given the very build that the record names, so the question becomes whether the
    // engine would trust this record, not whether the game is the latest.
    Etat etat;
    etat.dossier = racine;
    if (jeu_a_jour(etat, Version{installe->build})) {
      const Build* build = installe->build == apres.id ? &apres : installe->build == avant.id ? &avant : nullptr;
      if (!build) {
        c.enregistrement_faux = std::format("installe.json nomme un build inconnu : {}", installe->build);
      } else if (auto ecart = ecart_fichiers(fichiers, *build); !ecart.empty()) {
        // The mixture tolerated above is no longer enough: each file may belong to one of the
        // builds while the record is still false.
        c.enregistrement_faux = std::format("installe.json dit {} complet, mais {}", build->id, ecart);
      }
    }
  }
  return c;
}

std::string ecart_jeu(const fs::path& racine, const Build& build) {
  if (auto ecart = ecart_fichiers(racine / "fichiers", build); !ecart.empty()) return ecart;
  auto installe = lire_texte(racine / "installe.json");
  // Compared as text, so "b42" requires {"build":"b42"} without a space or final newline. A
  // missing record reads as "" and is reported too.
  if (installe != std::format(R"({{"build":"{}"}})", build.id)) return std::format("installe.json : « {} »", installe);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(racine / "telechargement", ec))) return "telechargement est resté";
  return "";
}

std::string ecart_lanceur(const fs::path& dossier, const Lanceur& lanceur) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dossier, ec))) return "le dossier du lanceur manque";
  Build comme_build;
  // The launcher is recast as a build to reuse ecart_fichiers. Permission bits have no place
  // there, hence the separate loop below.
  for (const auto& [chemin, f] : lanceur.fichiers) comme_build.fichiers[chemin] = f.contenu;
  comme_build.id = lanceur.version;
  if (auto ecart = ecart_fichiers(dossier, comme_build); !ecart.empty()) return ecart;
  for (const auto& [chemin, f] : lanceur.fichiers) {
    // Only the owner's execute bit counts: 0755 & 0100 is non-zero, 0644 & 0100 is zero. Other
    // permission differences go unreported.
    bool executable = (fs::status(dossier / chemin, ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (executable != ((f.mode & 0100) != 0)) return std::format("{} : droit d'exécution faux", chemin);
  }
  // Runs last, once contents and modes are known to be right. Standard error is dropped, so only
  // standard output is compared.
  auto issue = executer({(dossier / kExecutable).string()}, {}, "/dev/null");
  if (!issue) return std::format("le lanceur ne démarre pas : {}", issue.error());
  auto attendu = std::format("lanceur {}\n", lanceur.version);
  if (issue->statut != 0 || issue->sortie != attendu) {
    return std::format("le lanceur ne démarre pas (statut {}, « {} »)", issue->statut, issue->sortie);
  }
  return "";
}

}  // namespace ls::coupures
