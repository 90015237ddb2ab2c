/*
 * Puts a file system through a power cut while the engine updates a game on it, then checks what
 * survived. A trial goes in a fixed order: new disk image, starting build installed and flushed,
 * run with its cut, remount, examination of the game root, then an uninterrupted run compared with
 * the target build. The helpers return a sentence telling how the cut went, which becomes the
 * context of defects. A bad game state is counted in the Bilan and the series goes on, whereas a
 * failing step ends it.
 */
#include "coupures/serie_courant.h"

#include <format>
#include <map>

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

// The power goes at a moment of the run (counted from its start, or from
// the line `depuis`), after a journal commit at an earlier moment.
Resultat<std::string> couper_pendant(const Terrain& terrain, Disque& disque, const fs::path& racine, const Build& apres,
                                     Duree duree, const std::string& depuis, std::mt19937_64& alea) {
  // The commit is drawn within the cut's own moment, so it comes no later: with a cut at 800 ms,
  // the commit falls somewhere from 0 to 800 ms. On a tie the commit still goes first, being
  // listed first.
  auto coupure = moment_au_hasard(alea, duree);
  auto validation = moment_au_hasard(alea, coupure);
  Resultat<void> fait;
  // Interventions return nothing, so their errors leave through `fait`. Only the first is kept, as
  // later ones may just follow from it.
  auto garder = [&](Resultat<void> r) {
    if (fait && !r) fait = std::move(r);
  };
  std::vector<Intervention> interventions{
      {validation, [&](pid_t) { garder(disque.valider_journal()); }, depuis},
      {coupure,
       [&](pid_t pid) {
         // The engine stops first, as it would with the power: it never sees the failed writes.
         tuer(pid);
         garder(disque.couper());
       },
       depuis},
  };
  LS_ESSAYER(issue, terrain.lancer_moteur(racine, apres, std::move(interventions)));
  // The run ended first: the power goes right after it.
  if (issue.interventions_faites < 1) garder(disque.valider_journal());
  // The count tells which interventions are left: at 0 both the commit and the cut happen here, at
  // 1 only the cut, at 2 neither. It stays at 0 too when the line `depuis` never came.
  if (issue.interventions_faites < 2) garder(disque.couper());
  LS_VERIFIER(fait);
  auto ms = [](Duree d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  return std::format("coupure à {} ms{} ({}), journal validé à {} ms", ms(coupure),
                     depuis.empty() ? "" : " de l'installation", etape_atteinte(issue), ms(validation));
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
  // Three times both builds plus 64 MiB: two builds of 10 MiB each give 3 × 20 + 64 = 124 MiB.
  const uint64_t taille = 3 * (octets(a) + octets(b)) + (uint64_t{64} << 20);
  const auto image = terrain.dossier() / "disque.img";
  const auto point = terrain.dossier() / "montage";
  // Timed on such a file system: flushing a small one costs far less than the scratch folder's.
  std::map<std::string, Terrain::DureesMoteur> mesures;
  // The starting build alone serves as key because the three directions start from different
  // builds; a fourth sharing a start would need both ids. A zero total marks a direction not yet
  // measured.
  auto mesurer = [&](const Build& avant, const Build& apres) -> Resultat<Terrain::DureesMoteur> {
    auto& d = mesures[avant.id];
    if (d.totale == Duree::zero()) {
      // This disk is local to the block, as the trial then creates its own with the same image and
      // mount point.
      LS_ESSAYER(disque, Disque::creer(image, point, taille));
      LS_ESSAYER(mesure, terrain.mesurer_moteur(avant, apres, point / "jeu", [&] { return disque->tout_ecrire(); }));
      d = mesure;
    }
    return d;
  };
  std::mt19937_64 alea(options.graine);
  Bilan bilan;
  for (size_t essai = 0; essai < options.essais; ++essai) {
    // The direction changes every three trials and the kind of cut at each one, so nine trials
    // cover every pairing. Trial 7 takes direction 7 / 3 = 2 (nothing → a) and cut 7 % 3 = 1
    // (during the installation).
    const auto& [avant, apres] = sens[(essai / 3) % std::size(sens)];
    LS_ESSAYER(durees, mesurer(*avant, *apres));
    LS_ESSAYER(disque, Disque::creer(image, point, taille));
    const auto racine = disque->point() / "jeu";
    LS_VERIFIER(terrain.installer_jeu(*avant, racine));
    // The starting build must be on the disk before the run, or the cut could lose files the
    // engine never touched.
    LS_VERIFIER(disque->tout_ecrire());
    ++bilan.essais;

    Resultat<std::string> recit;
    switch (essai % 3) {
      case 0:
        recit = couper_pendant(terrain, *disque, racine, *apres, durees.totale, "", alea);
        ++bilan.moments["pendant la mise à jour"];
        break;
      case 1:
        recit = couper_pendant(terrain, *disque, racine, *apres, durees.installation, "etape installation", alea);
        ++bilan.moments["pendant l'installation"];
        break;
      default:
        recit = couper_apres_enregistrement(terrain, *disque, racine, *apres);
        ++bilan.moments["installe.json d'abord"];
        break;
    }
    if (!recit) return echec(std::move(recit).error());
    LS_VERIFIER(disque->remonter());
    auto contexte =
        std::format("essai {} ({} → {}) : {}", essai, avant->id.empty() ? "rien" : avant->id, apres->id, *recit);
    auto constat = examiner_jeu(racine, *avant, *apres);
    noter(bilan, constat, contexte);

    // This run starts from whatever the cut left, with no reinstallation, since recovery is what
    // it tests.
    LS_ESSAYER(reprise, terrain.lancer_moteur(racine, *apres));
    std::string ecart =
        reprise.statut != 0 ? "la reprise a échoué : " + terrain.journal_moteur() : ecart_jeu(racine, *apres);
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
