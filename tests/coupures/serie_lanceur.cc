/*
 * Kills the launcher's replacement at random moments and checks which launcher directory is left.
 * A trial puts the starting launcher in place, kills one or two replacements in a row, comparing
 * the directory with both launchers after each, then lets a last replacement finish. Mismatches
 * and failed replacements are added to the Bilan without stopping the series.
 */
#include "coupures/serie_lanceur.h"

#include <format>

#include "coupures/controle.h"

namespace ls::coupures {

Resultat<Bilan> serie_lanceur(const Terrain& terrain, const OptionsSerie& options) {
  namespace fs = std::filesystem;
  const auto& [ancien, nouveau] = terrain.lanceurs();
  const std::pair<const Lanceur*, const Lanceur*> sens[] = {{&ancien, &nouveau}, {&nouveau, &ancien}};
  std::mt19937_64 alea(options.graine);
  const auto place = terrain.dossier() / "essai-lanceur";
  const auto dossier = place / "Le Long Sillage";
  const auto temporaire = place / "tmp";
  Bilan bilan;
  for (size_t essai = 0; essai < options.essais; ++essai) {
    const auto& [avant, apres] = sens[essai % std::size(sens)];
    LS_ESSAYER(duree, terrain.duree_remplacement(*avant, *apres));
    LS_VERIFIER(terrain.poser_lanceur(*avant, dossier));
    std::error_code ec;
    // Emptied once per trial, not between kills: a second or final replacement has to cope with
    // what a killed one left there.
    fs::remove_all(temporaire, ec);
    fs::create_directories(temporaire, ec);
    ++bilan.essais;
    std::string recit;
    const int coupures = alea() % 3 == 0 ? 2 : 1;
    for (int k = 0; k < coupures; ++k) {
      auto moment = moment_au_hasard(alea, duree);
      LS_ESSAYER(issue, terrain.lancer_remplacement(dossier, *apres, temporaire, {{moment, tuer}}));
      // A child that ended by itself must have succeeded; after a kill the exit status means
      // nothing.
      if (!issue.tue && issue.statut != 0) {
        bilan.defauts.push_back(
            std::format("essai {} : le remplacement a échoué : {}", essai, terrain.journal_lanceur()));
      }
      ++bilan.etats;
      std::string en_place;
      // An empty difference means an exact match. The new launcher is tried only if the old one
      // doesn't match, and `en_place` stays empty when neither does, which marks the state as
      // corrupt.
      if (ecart_lanceur(dossier, *avant).empty()) {
        en_place = "l'ancien en place";
      } else if (ecart_lanceur(dossier, *apres).empty()) {
        en_place = issue.tue ? "le nouveau en place" : "fini avant la coupure";
      }
      // The story grows with each kill, so a defect found after the second also tells when the
      // first came.
      recit += std::format(" coupé à {} ms ({})", std::chrono::duration_cast<std::chrono::milliseconds>(moment).count(),
                           en_place.empty() ? "ni l'un ni l'autre" : en_place);
      if (en_place.empty()) {
        ++bilan.etats_corrompus;
        bilan.defauts.push_back(std::format("essai {}{} : {} / {}", essai, recit, ecart_lanceur(dossier, *avant),
                                            ecart_lanceur(dossier, *apres)));
      } else {
        ++bilan.moments[en_place];
      }
    }
    LS_ESSAYER(reprise, terrain.lancer_remplacement(dossier, *apres, temporaire));
    std::string ecart = reprise.statut != 0 ? "le remplacement a échoué : " + terrain.journal_lanceur()
                                            : ecart_lanceur(dossier, *apres);
    if (!ecart.empty()) {
      ++bilan.reprises_ratees;
      bilan.defauts.push_back(std::format("essai {}{} : après la reprise, {}", essai, recit, ecart));
    }
    if (options.suivi) {
      options.suivi(std::format("essai {} ({} → {}) :{}{}", essai, avant->version, apres->version, recit,
                                ecart.empty() ? "" : " — reprise ratée"));
    }
  }
  return bilan;
}

}  // namespace ls::coupures
