/*
 * Keeps the score of a series of crash trials and writes its report. `noter` updates the state and
 * fault counts but leaves `essais`, `moments` and `reprises_ratees` to its caller; `resume` prints
 * them all.
 */
#include "coupures/bilan.h"

#include <format>

namespace ls::coupures {

void noter(Bilan& bilan, const Constat& constat, std::string_view recit) {
  ++bilan.etats;
  if (constat.sain()) return;
  // Counted once per state, however many faults it has: two foreign files and a false record add 1
  // here, 2 to `fichiers_etrangers` and 3 lines to `defauts`.
  ++bilan.etats_corrompus;
  bilan.fichiers_etrangers += constat.etrangers.size();
  for (const auto& e : constat.etrangers) bilan.defauts.push_back(std::format("{} : {}", recit, e));
  if (!constat.enregistrement_faux.empty()) {
    ++bilan.enregistrements_faux;
    bilan.defauts.push_back(std::format("{} : {}", recit, constat.enregistrement_faux));
  }
}

std::string etape_atteinte(const Issue& issue) {
  if (!issue.tue) return "après la fin";
  auto debut = issue.sortie.rfind("etape ");
  if (debut == std::string::npos) return "démarrage";
  // Skips the 6 characters of "etape ". An output of "etape a", then "etape b" on the next line,
  // gives "b".
  auto ligne = issue.sortie.substr(debut + 6);
  return ligne.substr(0, ligne.find('\n'));
}

Duree moment_au_hasard(std::mt19937_64& alea, Duree duree) {
  // Both ends can be drawn; `duree` must not be negative.
  return Duree(std::uniform_int_distribution<Duree::rep>(0, duree.count())(alea));
}

std::string resume(std::string_view titre, Objet objet, const Bilan& b) {
  std::string detail =
      objet == Objet::Jeu
          ? std::format("{} fichiers ni de l'une ni de l'autre version, {} jeux incomplets enregistrés comme complets",
                        b.fichiers_etrangers, b.enregistrements_faux)
          : std::string("lanceur manquant, incomplet ou qui ne démarre pas");
  std::string texte = std::format("{} : {} essais, {} états vérifiés, {} états corrompus ({}), {} reprises ratées\n",
                                  titre, b.essais, b.etats, b.etats_corrompus, detail, b.reprises_ratees);
  if (!b.moments.empty()) {
    texte += "  coupures :";
    bool premier = true;
    for (const auto& [moment, n] : b.moments) {
      texte += std::format("{} {} {}", premier ? "" : ",", moment, n);
      premier = false;
    }
    texte += "\n";
  }
  for (const auto& d : b.defauts) texte += std::format("  défaut : {}\n", d);
  return texte;
}

}  // namespace ls::coupures
