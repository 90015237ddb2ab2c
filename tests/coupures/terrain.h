// What the crash trials share: a scratch folder, the two game builds
// published with the studio's tool and served on 127.0.0.1, each build as the
// engine installs it (copied in before every trial), the two launcher
// directories with their archives, and how long an uninterrupted run lasts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coupures/builds.h"
#include "coupures/processus.h"
#include "socle/erreur.h"

namespace ls::coupures {

struct OptionsTerrain {
  size_t taille_gros = size_t{8} << 20;  // the large game file
  size_t petits = 150;                   // small game files that change
  uint64_t graine = 1;                   // contents of the builds and launchers
  int mesures = 3;                       // uninterrupted runs timed for each direction
  std::filesystem::path parent;          // where the scratch folder goes (default: TMPDIR)
};

class Terrain {
 public:
  static Resultat<std::unique_ptr<Terrain>> preparer(const OptionsTerrain& options);
  ~Terrain();  // the scratch folder goes, with everything in it
  Terrain(const Terrain&) = delete;
  Terrain& operator=(const Terrain&) = delete;

  const std::filesystem::path& dossier() const { return dossier_; }
  const PaireBuilds& builds() const { return builds_; }
  const Build& aucun() const { return aucun_; }  // no game installed yet
  const PaireLanceurs& lanceurs() const { return lanceurs_; }

  // A game root holding `build` as the engine installed it (an empty
  // "fichiers" for `aucun()`); whatever was at `racine` goes first.
  Resultat<void> installer_jeu(const Build& build, const std::filesystem::path& racine) const;
  // The engine alone (coupures-moteur) updating `racine` to `vers`.
  Resultat<Issue> lancer_moteur(const std::filesystem::path& racine, const Build& vers,
                                std::vector<Intervention> interventions = {}) const;

  // A launcher directory holding `lanceur`; whatever was at `dossier` goes first.
  Resultat<void> poser_lanceur(const Lanceur& lanceur, const std::filesystem::path& dossier) const;
  // The replacement alone (coupures-lanceur) putting `vers` in place at
  // `dossier`, working in `temporaire` (TMPDIR).
  Resultat<Issue> lancer_remplacement(const std::filesystem::path& dossier, const Lanceur& vers,
                                      const std::filesystem::path& temporaire,
                                      std::vector<Intervention> interventions = {}) const;

  // The medians, over `mesures` uninterrupted runs from `avant` to `apres`
  // (each checked to end exactly at `apres`), of the whole run and of its
  // installation (from the "etape installation" line to the end). Measured
  // once, then remembered.
  struct DureesMoteur {
    Duree totale{}, installation{};
  };
  Resultat<DureesMoteur> duree_moteur(const Build& avant, const Build& apres) const;
  // The same measure at `racine`, not remembered; `pret` runs once the
  // starting build is in place, before each run.
  Resultat<DureesMoteur> mesurer_moteur(const Build& avant, const Build& apres, const std::filesystem::path& racine,
                                        const std::function<Resultat<void>()>& pret = {}) const;
  // The same for the replacement of the launcher, whole.
  Resultat<Duree> duree_remplacement(const Lanceur& avant, const Lanceur& apres) const;

  // The child's log of the last run, for failure reports.
  std::string journal_moteur() const;
  std::string journal_lanceur() const;

 private:
  Terrain() = default;
  struct Serveur;

  std::filesystem::path dossier_;
  int mesures_ = 3;
  PaireBuilds builds_;
  Build aucun_;
  PaireLanceurs lanceurs_;
  std::unique_ptr<Serveur> serveur_;
  mutable std::mutex m_;
  mutable std::map<std::string, DureesMoteur> durees_moteur_;
  mutable std::map<std::string, Duree> durees_remplacement_;
};

}  // namespace ls::coupures
