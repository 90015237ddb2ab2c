/*
 * Kills the engine at random moments of an update and examines the game root each time. A trial
 * installs the starting build, interrupts one or two runs, then lets a last one finish and
 * compares the result with the target build. The random generator is seeded once for the series,
 * so each trial's draws depend on those before it.
 */
#include "coupures/serie_moteur.h"

#include <format>

#include "coupures/controle.h"

namespace ls::coupures {

Resultat<Bilan> serie_moteur(const Terrain& terrain, const OptionsSerie& options) {
  const auto& [a, b] = terrain.builds();
  const std::pair<const Build*, const Build*> sens[] = {{&a, &b}, {&b, &a}, {&terrain.aucun(), &a}};
  std::mt19937_64 alea(options.graine);
  const auto racine = terrain.dossier() / "essai-moteur";
  Bilan bilan;
  for (size_t essai = 0; essai < options.essais; ++essai) {
    const auto& [avant, apres] = sens[essai % std::size(sens)];
    LS_ESSAYER(durees, terrain.duree_moteur(*avant, *apres));
    const auto duree = durees.totale;
    LS_VERIFIER(terrain.installer_jeu(*avant, racine));
    ++bilan.essais;
    std::string recit;
    const int coupures = alea() % 3 == 0 ? 2 : 1;
    // The root is not reinstalled between kills: the second run starts from what the first left,
    // though its moment is still drawn over the length of a full run.
    for (int k = 0; k < coupures; ++k) {
      auto moment = moment_au_hasard(alea, duree);
      LS_ESSAYER(issue, terrain.lancer_moteur(racine, *apres, {{moment, tuer}}));
      // The run may end before its moment comes; it must then have succeeded.
      if (!issue.tue && issue.statut != 0) {
        bilan.defauts.push_back(std::format("essai {} : le moteur a échoué : {}", essai, terrain.journal_moteur()));
      }
      auto etape = etape_atteinte(issue);
      ++bilan.moments[etape];
      recit += std::format(" coupé à {} ms ({})", std::chrono::duration_cast<std::chrono::milliseconds>(moment).count(),
                           etape);
      noter(bilan, examiner_jeu(racine, *avant, *apres), std::format("essai {}{}", essai, recit));
    }
    LS_ESSAYER(reprise, terrain.lancer_moteur(racine, *apres));
    // The files are compared only if the engine reports success; otherwise its log is the
    // explanation.
    std::string ecart =
        reprise.statut != 0 ? "la reprise a échoué : " + terrain.journal_moteur() : ecart_jeu(racine, *apres);
    if (!ecart.empty()) {
      ++bilan.reprises_ratees;
      bilan.defauts.push_back(std::format("essai {}{} : après la reprise, {}", essai, recit, ecart));
    }
    if (options.suivi) {
      options.suivi(std::format("essai {} ({} → {}) :{}{}", essai, avant->id.empty() ? "rien" : avant->id, apres->id,
                                recit, ecart.empty() ? "" : " — reprise ratée"));
    }
  }
  return bilan;
}

}  // namespace ls::coupures
