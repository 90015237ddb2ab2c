#include "maj/maj_lanceur.h"

#include <cstdlib>

#include "etat/evenements.h"
#include "maj/remplacement.h"
#include "maj/telechargement_archive.h"

namespace ls {

Resultat<IssueMajLanceur> maj_lanceur(Coquille& coquille, const maj::Application& application) {
  // Presence alone counts, whatever the value (even empty).
  if (std::getenv("LS_SANS_MAJ_LANCEUR")) return IssueMajLanceur::Rien;

  LS_ESSAYER(actualiseur, maj::preparer_mise_a_jour(application));
  // Before the feed: a folder that is not the launcher's own is never
  // replaced, so nothing is worth downloading for it.
  LS_VERIFIER(maj::verifier_dossier_lanceur(actualiseur.bundle));
  LS_ESSAYER(trouvee, maj::chercher_mise_a_jour(actualiseur));
  if (!trouvee) return IssueMajLanceur::Rien;

  // Owned by this run only; the callback runs between two reads of the
  // download, one piece after the other, so it needs no lock.
  uint64_t octets = 0;
  auto morceau = [&](uint64_t longueur, std::optional<uint64_t> total) {
    octets += longueur;
    coquille.emettre(kProgressionLanceur, ProgressionLanceur{octets, total}.json());
  };
  LS_ESSAYER(archive, maj::telecharger_mise_a_jour(*trouvee, morceau, [] {}));
  LS_VERIFIER(maj::installer_mise_a_jour(*trouvee, archive));
  coquille.redemarrer();
  return IssueMajLanceur::Redemarrage;
}

}  // namespace ls
