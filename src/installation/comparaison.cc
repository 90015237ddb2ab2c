#include "installation/comparaison.h"

#include <algorithm>
#include <format>
#include <utility>
#include <vector>

#include "installation/chemin_sur.h"
#include "installation/par_delta.h"
#include "socle/sha256.h"
#include "socle/sha256_voies.h"
#include "socle/taches.h"

namespace ls {
namespace {

// The size first, so that a file of the wrong size is never read.
bool bonne_taille(const std::filesystem::path& chemin, const Entree& entree) {
  std::error_code ec;
  auto statut = std::filesystem::status(chemin, ec);  // follows links: a link to a good file is good
  if (ec || !std::filesystem::is_regular_file(statut)) return false;
  auto taille = std::filesystem::file_size(chemin, ec);
  return !ec && taille == entree.taille;
}

bool a_jour(const std::filesystem::path& chemin, const Entree& entree) {
  if (!bonne_taille(chemin, entree)) return false;
  auto empreinte = sha256_fichier(chemin.string());
  return empreinte && *empreinte == entree.sha256;
}

// A processor without SHA instructions hashes small files several at a
// time, side by side (`sha256_voies`); a large file alone would leave the
// other lanes idle, so it goes through OpenSSL in a job of its own.
constexpr uint64_t kGrosFichier = uint64_t{8} << 20;
constexpr size_t kParLot = 32;

using Liste = std::vector<std::pair<const std::string*, const Entree*>>;

void verifier_par_voies(const Liste& liste, const std::vector<std::filesystem::path>& chemins,
                        std::vector<char>& bons) {
  auto entrees = [&](size_t i) { return liste[i].second; };
  std::vector<size_t> gros, petits;
  for (size_t i = 0; i < liste.size(); ++i) {
    if (!bonne_taille(chemins[i], *entrees(i))) continue;
    (entrees(i)->taille >= kGrosFichier ? gros : petits).push_back(i);
  }
  // Files of like sizes share a batch, so that its lanes end together.
  auto plus_grand = [&](size_t a, size_t b) { return entrees(a)->taille > entrees(b)->taille; };
  std::sort(gros.begin(), gros.end(), plus_grand);
  std::sort(petits.begin(), petits.end(), plus_grand);
  const size_t lots = (petits.size() + kParLot - 1) / kParLot;
  taches::bloquant().pour_chaque(gros.size() + lots, [&](size_t k) {
    if (k < gros.size()) {
      auto empreinte = sha256_fichier(chemins[gros[k]].string());
      bons[gros[k]] = empreinte && *empreinte == entrees(gros[k])->sha256;
      return;
    }
    const size_t debut = (k - gros.size()) * kParLot, fin = std::min(petits.size(), debut + kParLot);
    std::vector<std::filesystem::path> lot;
    for (size_t j = debut; j < fin; ++j) lot.push_back(chemins[petits[j]]);
    auto empreintes = sha256_voies::fichiers(lot);
    for (size_t j = debut; j < fin; ++j) {
      const auto& e = empreintes[j - debut];
      bons[petits[j]] = e && *e == entrees(petits[j])->sha256;
    }
  });
}

}  // namespace

Resultat<AFaire> fichiers_a_telecharger(const std::filesystem::path& dossier_fichiers, const Fichiers& fichiers) {
  Liste liste;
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
  if (!rien && sha256_voies::utile()) {
    verifier_par_voies(liste, chemins, bons);
  } else if (!rien) {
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
