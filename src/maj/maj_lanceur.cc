#include "maj/maj_lanceur.h"

#include <cstdlib>

#include "etat/evenements.h"
#include "maj/remplacement.h"
#include "maj/telechargement_archive.h"

namespace ls::maj {

Resultat<IssueMajLanceur> maj_lanceur(Coquille& coquille, const ParametresMaj& parametres) {
  // Presence alone counts, whatever the value (even empty).
  if (std::getenv("LS_SANS_MAJ_LANCEUR")) return IssueMajLanceur::Rien;

  LS_ESSAYER(actualiseur, preparer_mise_a_jour(parametres));
  // Before the feed: a folder that is not the launcher's own is never
  // replaced, so nothing is worth downloading for it.
  LS_VERIFIER(verifier_dossier_lanceur(actualiseur.bundle));
  LS_ESSAYER(trouvee, chercher_mise_a_jour(actualiseur));
  if (!trouvee) return IssueMajLanceur::Rien;

  // Owned by this run only; the callback runs between two reads of the
  // download, one piece after the other, so it needs no lock.
  uint64_t octets = 0;
  auto morceau = [&](uint64_t longueur, std::optional<uint64_t> total) {
    octets += longueur;
    coquille.emettre(kProgressionLanceur, ProgressionLanceur{octets, total}.json());
  };
  LS_ESSAYER(archive, telecharger_mise_a_jour(*trouvee, morceau, [] {}));
  LS_VERIFIER(installer_mise_a_jour(*trouvee, archive));
  coquille.redemarrer();
  return IssueMajLanceur::Redemarrage;
}

}  // namespace ls::maj
