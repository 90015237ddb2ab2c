#include "installation/phase_telechargement.h"

#include <format>
#include <utility>

#include "socle/journal.h"
#include "socle/taches.h"

namespace ls {
namespace {

constexpr size_t kEnParallele = 8;

}  // namespace

PhaseTelechargement::PhaseTelechargement(const Etat& etat, const AFaire& a_faire, const Emetteur& emettre)
    : etat_(etat),
      liste_(a_faire.fichiers),
      octets_total_(a_faire.octets),
      emettre_(emettre),
      zone_(etat.dossier / "telechargement"),
      // Blocks as large as the client's reads; enough kept for the downloads
      // in flight and the files still being written.
      tampons_(std::make_shared<Tampons>(size_t{256} << 10, 64)),
      places_(a_faire.fichiers.size(), kEnParallele) {}

Resultat<std::vector<Verifie>> PhaseTelechargement::executer() {
  emettre_progression(emettre_, "telechargement", 0, liste_.size(), 0, octets_total_);
  cadence_.emplace(emettre_, etat_.delais.cadence, liste_.size(), octets_total_);
  tout_lancer();
  attendre_les_resultats();
  return conclure();
}

void PhaseTelechargement::tout_lancer() {
  taches::entrelacer(liste_.size(), kEnParallele,
                     [this](size_t i, std::function<void()> rendre_place) { demarrer(i, std::move(rendre_place)); });
}

void PhaseTelechargement::attendre_les_resultats() {
  // Every place is back; the last files may still be being written.
  std::unique_lock garde(verrou_);
  tous_finis_.wait(garde, [&] { return resultats_ == liste_.size(); });
}

Resultat<std::vector<Verifie>> PhaseTelechargement::conclure() {
  cadence_->emettre_final();
  if (deltas_.appliques > 0) {
    journal::ligne(std::format("[lanceur] deltas : {} fichiers refaits depuis la version installée ({} octets reçus pour {})",
                               deltas_.appliques.load(), deltas_.octets_recus.load(), deltas_.octets_evites.load()));
  }
  std::lock_guard garde(verrou_);
  if (premiere_erreur_) return echec(std::move(*premiere_erreur_));
  return std::move(verifies_);
}

void PhaseTelechargement::demarrer(size_t i, std::function<void()> rendre_place) {
  SuitesTelechargement suites;
  suites.tampons = tampons_;
  suites.transfert_fini = [this, i, rendre_place] { transfert_fini(i, rendre_place); };
  suites.resultat = [this, i, rendre_place](Resultat<Verifie> r) { resultat(i, std::move(r), rendre_place); };
  obtenir(i, std::move(suites));
}

void PhaseTelechargement::obtenir(size_t i, SuitesTelechargement suites) {
  if (liste_[i].delta) return obtenir_par_delta(etat_, liste_[i], zone_, *cadence_, deltas_, std::move(suites));
  telecharger_fichier(etat_, liste_[i], zone_, *cadence_, std::move(suites));
}

void PhaseTelechargement::transfert_fini(size_t i, const std::function<void()>& rendre_place) {
  bool liberer = false;
  {
    std::lock_guard garde(verrou_);
    liberer = places_.transfert_fini(i);
  }
  if (liberer) rendre_place();
}

void PhaseTelechargement::resultat(size_t i, Resultat<Verifie> r, const std::function<void()>& rendre_place) {
  bool liberer = false;
  {
    std::lock_guard garde(verrou_);
    if (r) {
      verifies_.push_back(std::move(*r));
    } else if (!premiere_erreur_) {
      premiere_erreur_ = std::move(r).error();
    }
    liberer = places_.resultat(i);
    if (++resultats_ == liste_.size()) tous_finis_.notify_all();
  }
  if (liberer) rendre_place();
}

}  // namespace ls
