#include "installation/maj_jeu.h"

#include <exception>
#include <format>
#include <optional>
#include <utility>

#include "installation/comparaison.h"
#include "installation/installation.h"
#include "installation/installe.h"
#include "installation/lire_version.h"
#include "installation/manifeste.h"
#include "installation/publication_signee.h"
#include "installation/phase_telechargement.h"
#include "installation/verrou.h"
#include "socle/disque.h"
#include "socle/journal.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// Four pauses between five attempts give a server whose manifest lags behind
// its version.json time to finish publishing.
constexpr int kEssais = 5;

void poser_build_pret(const Etat& etat, const std::string& build) { etat.poser_build_pret(build); }

Resultat<std::string> finir_a_jour(const Etat& etat, const Version& version, const Emetteur& emettre) {
  poser_build_pret(etat, version.build);
  emettre_progression(emettre, "pret");
  return version.build;
}

Resultat<AFaire> comparer(const fs::path& racine, const Manifeste& manifeste) {
  try {
    return fichiers_a_telecharger(racine / "fichiers", manifeste.fichiers);
  } catch (const std::exception& e) {
    return echec(e.what());
  } catch (...) {
    return echec("la comparaison s'est arrêtée anormalement");
  }
}

// Comparison, downloads, installation. installe.json goes first: from here
// on, whatever happens, the next run compares every file again.
Resultat<void> essai_propre(const Etat& etat, const Manifeste& manifeste, const Emetteur& emettre) {
  std::error_code ec;
  // The removal reaches the disk before any installed file changes: after a
  // power cut, a record still naming the old build over a mixed "fichiers"
  // would be trusted without a look.
  if (disque().supprimer(etat.dossier / "installe.json", ec)) {
    if (auto e = disque().synchroniser_dossier(etat.dossier)) return echec(texte_disque(e, etat.dossier));
  }
  // The staging area is kept: what a failed attempt or run fetched is taken
  // up by this one, and the phase removes only what this attempt does not want.
  emettre_progression(emettre, "comparaison");
  LS_ESSAYER(a_faire, comparer(etat.dossier, manifeste));
  PhaseTelechargement telechargement(etat, a_faire, emettre);
  Plan plan = telechargement.planifier();
  journal::ligne(
      std::format("[lanceur] build {} : {} fichiers à télécharger ({} octets) sur {} (delta {}, copie {}, "
                  "reprise {}, complet {})",
                  manifeste.build, a_faire.fichiers.size(), a_faire.octets, manifeste.fichiers.size(), plan.delta,
                  plan.copie, plan.reprise, plan.complet));
  LS_ESSAYER(verifies, telechargement.executer());
  return installer_fichiers(etat.dossier, manifeste, verifies, emettre);
}

// The series goes first: installe.json then vouches for it too, and when the
// series cannot be written the next start compares, installs and records again.
Resultat<std::string> enregistrer(const Etat& etat, const Manifeste& manifeste, std::optional<uint64_t> serie,
                                  const Emetteur& emettre) {
  if (serie) LS_VERIFIER(ecrire_serie(etat.dossier, *serie));
  LS_VERIFIER(ecrire_installe(etat.dossier, manifeste.build));
  poser_build_pret(etat, manifeste.build);
  emettre_progression(emettre, "pret");
  return manifeste.build;
}

// The update loop, once the server has answered once.
Resultat<std::string> mettre_a_jour(const Etat& etat, Version courante, const Emetteur& emettre) {
  std::optional<std::string> derniere_erreur;
  std::optional<VerrouMaj> verrou;
  for (int essai = 1; essai <= kEssais; ++essai) {
    if (jeu_a_jour(etat, courante)) return finir_a_jour(etat, courante, emettre);
    if (essai >= 2) {
      emettre_progression(emettre, "attente");
      etat.delais.horloge->dormir(etat.delais.pause_attente);
      if (auto version = lire_version(etat)) courante = std::move(*version);
    }

    Resultat<Manifeste> manifeste;
    std::optional<uint64_t> serie;
    if (etat.cle_publication) {
      auto signe = lire_manifeste_signe(etat);
      if (!signe) {
        // A refused signature is logged: the studio must be able to tell it from a network failure.
        if (signe.error().refus)
          journal::ligne(std::format("[lanceur] essai {} raté : {}", essai, signe.error().texte));
        derniere_erreur = std::move(signe.error().texte);
        continue;
      }
      manifeste = std::move(signe->manifeste);
      serie = signe->serie;
    } else {
      manifeste = lire_manifeste(etat);
    }
    if (!manifeste) {
      derniere_erreur = std::move(manifeste).error();
      continue;
    }
    if (manifeste->build != courante.build) {
      derniere_erreur = std::format("publication en cours ({} / {})", manifeste->build, courante.build);
      continue;
    }

    Resultat<void> resultat;
    if (!verrou) {
      if (auto pris = VerrouMaj::prendre(etat.dossier, etat.delais)) {
        verrou.emplace(std::move(*pris));
        // Another update of this root may have installed this very build while we waited.
        if (jeu_a_jour(etat, courante)) return finir_a_jour(etat, courante, emettre);
      } else {
        resultat = echec(std::move(pris).error());
      }
    }
    // The series was checked before the lock: another update of this root may
    // have accepted a newer publication meanwhile.
    if (resultat && serie) resultat = verifier_serie(etat.dossier, *serie);
    if (resultat) resultat = essai_propre(etat, *manifeste, emettre);
    if (!resultat) {
      journal::ligne(std::format("[lanceur] essai {} raté : {}", essai, resultat.error()));
      if (est_place_insuffisante(resultat.error())) {
        // Checked before anything was written: another attempt would find
        // no more room, and what the staging area keeps is still of use.
        return echec(std::move(resultat).error());
      }
      if (est_manque_de_place(resultat.error())) {
        // Another attempt would only fill the disk again: the partial
        // staging goes now, giving its space back, and the run ends.
        std::error_code ec;
        fs::remove_all(etat.dossier / "telechargement", ec);
        return echec(std::move(resultat).error());
      }
      derniere_erreur = std::move(resultat).error();
      continue;
    }
    // A failure here is not retried: every file is in place, only the record
    // is missing, and the next start repairs it through the comparison.
    return enregistrer(etat, *manifeste, serie, emettre);
  }
  return echec(derniere_erreur.value_or("mise à jour impossible"));
}

}  // namespace

std::expected<std::string, EchecMajJeu> maj_jeu(const Etat& etat, const Emetteur& emettre) {
  emettre_progression(emettre, "verification");
  auto premiere = lire_version(etat);
  if (!premiere) {
    return std::unexpected(
        EchecMajJeu{GenreEchec::injoignable, std::format("serveur injoignable ({})", premiere.error())});
  }
  auto resultat = mettre_a_jour(etat, std::move(*premiere), emettre);
  if (!resultat) return std::unexpected(EchecMajJeu{GenreEchec::autre, std::move(resultat).error()});
  return std::move(*resultat);
}

}  // namespace ls
