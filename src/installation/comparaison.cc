#include "installation/comparaison.h"

#include <format>
#include <utility>
#include <vector>

#include "installation/chemin_sur.h"
#include "installation/par_delta.h"
#include "socle/sha256.h"
#include "socle/taches.h"

namespace ls {
namespace {

bool a_jour(const std::filesystem::path& chemin, const Entree& entree) {
  std::error_code ec;
  auto statut = std::filesystem::status(chemin, ec);  // follows links: a link to a good file is good
  if (ec || !std::filesystem::is_regular_file(statut)) return false;
  // The size first, so that a file of the wrong size is never read.
  auto taille = std::filesystem::file_size(chemin, ec);
  if (ec || taille != entree.taille) return false;
  auto empreinte = sha256_fichier(chemin.string());
  return empreinte && *empreinte == entree.sha256;
}

}  // namespace

Resultat<AFaire> fichiers_a_telecharger(const std::filesystem::path& dossier_fichiers, const Fichiers& fichiers) {
  std::vector<std::pair<const std::string*, const Entree*>> liste;
  std::vector<std::filesystem::path> chemins;
  liste.reserve(fichiers.size());
  chemins.reserve(fichiers.size());
  for (const auto& [chemin, entree] : fichiers) {
    auto sur = chemin_sur(dossier_fichiers, chemin);
    if (!sur) return echec(std::format("chemin refusé dans le manifeste : {}", chemin));
    liste.emplace_back(&chemin, &entree);
    chemins.push_back(std::move(*sur));
  }
  // A first install finds nothing in place: no need to look for each file.
  std::error_code ec;
  bool rien = std::filesystem::is_empty(dossier_fichiers, ec);
  if (ec) rien = ec == std::errc::no_such_file_or_directory;
  // Hashing is the whole cost of a repair check: every core takes its share.
  std::vector<char> bons(liste.size(), 0);
  if (!rien) {
    taches::bloquant().pour_chaque(liste.size(), [&](size_t i) { bons[i] = a_jour(chemins[i], *liste[i].second); });
  }
  AFaire a_faire;
  for (size_t i = 0; i < liste.size(); ++i) {
    if (bons[i]) continue;
    const Entree& entree = *liste[i].second;
    // A first install has nothing to patch.
    auto delta = rien || entree.deltas.empty() ? std::nullopt : choisir_delta(dossier_fichiers, entree);
    a_faire.octets += delta ? delta->taille : entree.taille;
    a_faire.fichiers.push_back(ATelecharger{*liste[i].first, entree.sha256, entree.taille, std::move(delta)});
  }
  return a_faire;
}

}  // namespace ls
