#include "installation/par_delta.h"

#include <algorithm>
#include <format>
#include <map>
#include <memory>
#include <utility>

#include "installation/chemin_sur.h"
#include "installation/delta.h"
#include "socle/journal.h"
#include "socle/sha256.h"
#include "socle/taches.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// The whole file after its patch failed. The bytes expected grow by the
// file less what of the patch never came, so that the bar still ends full.
void repli(const Etat& etat, const ATelecharger& fichier, const ZoneTelechargement& zone, Cadence& cadence,
           BilanDeltas& bilan, SuitesTelechargement suites, uint64_t patch_recu, const std::string& raison) {
  bilan.refuses.fetch_add(1);
  journal::ligne(
      std::format("[lanceur] delta refusé pour {} : {} ; fichier entier téléchargé", fichier.chemin, raison));
  cadence.agrandir_total(fichier.taille - (fichier.delta->taille - std::min(patch_recu, fichier.delta->taille)));
  ATelecharger entier = fichier;
  entier.delta.reset();
  std::error_code ec;
  fs::remove(zone.partiel(entier), ec);
  telecharger_fichier(etat, entier, zone, cadence, Depart{}, std::move(suites));
}

}  // namespace

std::optional<Delta> choisir_delta(const fs::path& dossier_fichiers, const Entree& entree) {
  std::map<std::string, std::optional<std::string>> empreintes;  // by installed path: one hashing each
  for (const auto& d : entree.deltas) {
    if (d.taille >= entree.taille || d.base == entree.sha256) continue;
    if (d.taille_base > delta::kFenetreMax || !chemin_sur("/", d.chemin)) continue;
    auto base = chemin_sur(dossier_fichiers, d.depuis);
    if (!base) continue;
    auto [it, nouveau] = empreintes.try_emplace(base->string());
    if (nouveau) {
      std::error_code ec;
      auto statut = fs::status(*base, ec);
      if (!ec && fs::is_regular_file(statut) && fs::file_size(*base, ec) == d.taille_base && !ec) {
        if (auto e = sha256_fichier(base->string())) it->second = std::move(*e);
      }
    }
    if (it->second && *it->second == d.base) return d;
  }
  return std::nullopt;
}

void obtenir_par_delta(const Etat& etat, const ATelecharger& fichier, const ZoneTelechargement& zone, Cadence& cadence,
                       BilanDeltas& bilan, SuitesTelechargement suites) {
  const Delta& d = *fichier.delta;
  auto base = chemin_sur(etat.dossier / "fichiers", d.depuis);
  if (!base) return repli(etat, fichier, zone, cadence, bilan, std::move(suites), 0, "chemin refusé");

  Reception::Reglages reglages;
  // The patch gets an entry named after its own digest and size; the file
  // is rebuilt into the file's entry. A failed attempt's patch is not kept.
  auto patch = zone.partiel(ATelecharger{d.chemin, d.sha256, d.taille});
  auto destination = zone.partiel(fichier);
  reglages.destination = patch;
  reglages.zone = zone.dossier();
  reglages.chemin = d.chemin;
  reglages.url = url_fichier(etat.serveur, d.chemin);
  reglages.taille = d.taille;
  reglages.sha256 = d.sha256;
  reglages.tampons = suites.tampons;
  reglages.soumettre = [](std::function<void()> travail) { taches::bloquant().soumettre(std::move(travail)); };
  auto recu = std::make_shared<std::atomic<uint64_t>>(0);
  reglages.recu = [&cadence, recu](uint64_t n) {
    recu->fetch_add(n);
    cadence.ajouter_octets(n);
  };
  // From a pool job: the patch is applied right there.
  reglages.issue = [&etat, &cadence, &bilan, fichier, &zone, base = *base, patch, destination, recu,
                    suites = std::move(suites)](Resultat<void> recu_patch) mutable {
    const Delta& d = *fichier.delta;
    if (!recu_patch) {
      return repli(etat, fichier, zone, cadence, bilan, std::move(suites), recu->load(), recu_patch.error());
    }
    auto applique = delta::appliquer({base, d.base, patch, destination, fichier.taille, fichier.sha256});
    std::error_code ec;
    fs::remove(patch, ec);
    if (!applique) return repli(etat, fichier, zone, cadence, bilan, std::move(suites), d.taille, applique.error());
    bilan.appliques.fetch_add(1);
    bilan.octets_recus.fetch_add(d.taille);
    bilan.octets_evites.fetch_add(fichier.taille);
    suites.resultat(Verifie{fichier.chemin, destination});
  };
  std::string url = reglages.url;
  auto reception = Reception::creer(std::move(reglages));
  // The patch's exact bytes, whatever encoding the server announces: its digest describes those.
  http::Requete requete;
  requete.url = std::move(url);
  reception->lier(etat.client_brut->envoyer(std::move(requete), reception->rappels()));
}

}  // namespace ls
