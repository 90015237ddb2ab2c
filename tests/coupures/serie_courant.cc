#include "coupures/serie_courant.h"

#include <format>

#include "coupures/controle.h"
#include "coupures/disque.h"

namespace ls::coupures {
namespace {

namespace fs = std::filesystem;

uint64_t octets(const Build& build) {
  uint64_t n = 0;
  for (const auto& [chemin, contenu] : build.fichiers) n += contenu.size();
  return n;
}

// The power goes during the run, after a journal commit at an earlier moment.
Resultat<std::string> couper_pendant(const Terrain& terrain, Disque& disque, const fs::path& racine, const Build& apres,
                                     Duree duree, std::mt19937_64& alea) {
  auto coupure = moment_au_hasard(alea, duree);
  auto validation = moment_au_hasard(alea, coupure);
  Resultat<void> fait;
  auto garder = [&](Resultat<void> r) {
    if (fait && !r) fait = std::move(r);
  };
  std::vector<Intervention> interventions{
      {validation, [&](pid_t) { garder(disque.valider_journal()); }},
      {coupure,
       [&](pid_t pid) {
         garder(disque.couper());
         tuer(pid);
       }},
  };
  LS_ESSAYER(issue, terrain.lancer_moteur(racine, apres, std::move(interventions)));
  // The run ended first: the power goes right after it.
  if (issue.interventions_faites < 1) garder(disque.valider_journal());
  if (issue.interventions_faites < 2) garder(disque.couper());
  LS_VERIFIER(fait);
  return std::format("coupure à {} ms ({}), journal validé à {} ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(coupure).count(), etape_atteinte(issue),
                     std::chrono::duration_cast<std::chrono::milliseconds>(validation).count());
}

// The run ends, only installe.json is flushed, then the power goes.
Resultat<std::string> couper_apres_enregistrement(const Terrain& terrain, Disque& disque, const fs::path& racine,
                                                  const Build& apres) {
  LS_ESSAYER(issue, terrain.lancer_moteur(racine, apres));
  if (issue.statut != 0) return echec("mise à jour ratée avant la coupure : " + terrain.journal_moteur());
  LS_VERIFIER(disque.ecrire_seul(racine / "installe.json"));
  LS_VERIFIER(disque.couper());
  return std::string("coupure après la fin, installe.json écrit d'abord");
}

}  // namespace

Resultat<Bilan> serie_courant(const Terrain& terrain, const OptionsSerie& options) {
  const auto& [a, b] = terrain.builds();
  const std::pair<const Build*, const Build*> sens[] = {{&a, &b}, {&b, &a}, {&terrain.aucun(), &a}};
  const uint64_t taille = 3 * (octets(a) + octets(b)) + (uint64_t{64} << 20);
  std::mt19937_64 alea(options.graine);
  Bilan bilan;
  for (size_t essai = 0; essai < options.essais; ++essai) {
    const auto& [avant, apres] = sens[(essai / 2) % std::size(sens)];
    LS_ESSAYER(duree, terrain.duree_moteur(*avant, *apres));
    LS_ESSAYER(disque, Disque::creer(terrain.dossier() / "disque.img", terrain.dossier() / "montage", taille));
    const auto racine = disque->point() / "jeu";
    LS_VERIFIER(terrain.installer_jeu(*avant, racine));
    LS_VERIFIER(disque->tout_ecrire());
    ++bilan.essais;

    auto recit = essai % 2 == 0 ? couper_pendant(terrain, *disque, racine, *apres, duree, alea)
                                : couper_apres_enregistrement(terrain, *disque, racine, *apres);
    if (!recit) return echec(std::move(recit).error());
    LS_VERIFIER(disque->remonter());
    ++bilan.moments[essai % 2 == 0 ? "pendant la mise à jour" : "installe.json d'abord"];
    auto contexte = std::format("essai {} ({} → {}) : {}", essai, avant->id.empty() ? "rien" : avant->id, apres->id,
                                *recit);
    auto constat = examiner_jeu(racine, *avant, *apres);
    noter(bilan, constat, contexte);

    LS_ESSAYER(reprise, terrain.lancer_moteur(racine, *apres));
    std::string ecart = reprise.statut != 0 ? "la reprise a échoué : " + terrain.journal_moteur() : ecart_jeu(racine, *apres);
    if (!ecart.empty()) {
      ++bilan.reprises_ratees;
      bilan.defauts.push_back(std::format("{} : après la reprise, {}", contexte, ecart));
    }
    if (options.suivi) {
      options.suivi(std::format("{}{}{}", contexte, constat.sain() ? "" : " — état corrompu",
                                ecart.empty() ? "" : " — reprise ratée"));
    }
  }
  return bilan;
}

}  // namespace ls::coupures
