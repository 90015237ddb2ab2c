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
void repli(const Etat& etat, const ATelecharger& fichier, const fs::path& zone, Cadence& cadence, BilanDeltas& bilan,
           SuitesTelechargement suites, uint64_t patch_recu, const std::string& raison) {
  bilan.refuses.fetch_add(1);
  journal::ligne(std::format("[lanceur] delta refusé pour {} : {} ; fichier entier téléchargé", fichier.chemin, raison));
  cadence.agrandir_total(fichier.taille - (fichier.delta->taille - std::min(patch_recu, fichier.delta->taille)));
  ATelecharger entier = fichier;
  entier.delta.reset();
  telecharger_fichier(etat, entier, zone, cadence, std::move(suites));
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

void obtenir_par_delta(const Etat& etat, const ATelecharger& fichier, const fs::path& zone, Cadence& cadence,
                       BilanDeltas& bilan, SuitesTelechargement suites) {
  const Delta& d = *fichier.delta;
  auto destination = chemin_sur(zone, fichier.chemin);
  auto base = chemin_sur(etat.dossier / "fichiers", d.depuis);
  if (!destination || !base) return repli(etat, fichier, zone, cadence, bilan, std::move(suites), 0, "chemin refusé");

  Reception::Reglages reglages;
  // The patch goes where the file will be staged: the path is this file's
  // alone, and a failed attempt's leftovers are cleared with the rest.
  reglages.destination = *destination;
  reglages.zone = zone;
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
  reglages.issue = [&etat, &cadence, &bilan, fichier, zone, base = *base, destination = *destination,
                  recu, suites = std::move(suites)](Resultat<void> patch) mutable {
    const Delta& d = *fichier.delta;
    if (!patch) return repli(etat, fichier, zone, cadence, bilan, std::move(suites), recu->load(), patch.error());
    auto applique = delta::appliquer({base, d.base, destination, destination, fichier.taille, fichier.sha256});
    if (!applique) return repli(etat, fichier, zone, cadence, bilan, std::move(suites), d.taille, applique.error());
    bilan.appliques.fetch_add(1);
    bilan.octets_recus.fetch_add(d.taille);
    bilan.octets_evites.fetch_add(fichier.taille);
    cadence.ajouter_fichier();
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
