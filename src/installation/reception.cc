#include "installation/reception.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <format>
#include <utility>

namespace ls {
namespace {
// A draining job gives its pool thread back after this much, so that eight
// fast downloads share the pool instead of one holding a thread to its end.
constexpr size_t kBudgetJob = size_t{1} << 20;
}  // namespace

std::string texte_fichier_abime(std::string_view chemin) {
  return std::format("fichier abîmé ou changé pendant le téléchargement : {}", chemin);
}

std::string Tampons::prendre() {
  {
    std::lock_guard garde(verrou_);
    if (!gardes_.empty()) {
      std::string tampon = std::move(gardes_.back());
      gardes_.pop_back();
      return tampon;
    }
  }
  std::string tampon;
  tampon.reserve(capacite_);
  return tampon;
}

void Tampons::rendre(std::string tampon) {
  // One grown far past the usual size (a slow disk let a download pile up) is let go.
  if (tampon.capacity() < capacite_ || tampon.capacity() > 2 * capacite_) return;
  tampon.clear();
  std::lock_guard garde(verrou_);
  if (gardes_.size() < max_gardes_) gardes_.push_back(std::move(tampon));
}

std::shared_ptr<Reception> Reception::creer(Reglages reglages) {
  // A paused transfer is resumed only by a writing job: the held bytes must
  // reach the threshold that starts one before they reach the pause.
  reglages.lot = std::clamp<size_t>(reglages.lot, 1, std::max<size_t>(1, reglages.plafond / 2));
  return std::shared_ptr<Reception>(new Reception(std::move(reglages)));
}

http::Rappels Reception::rappels() {
  auto moi = shared_from_this();
  http::Rappels r;
  r.tete = [moi](const http::Tete& t) { moi->tete(t); };
  r.morceau = [moi](std::string_view piece) { return moi->morceau(piece); };
  r.fin = [moi](Resultat<void> resultat) { moi->fin_transport(std::move(resultat)); };
  r.raison_arret = texte_fichier_abime(r_.chemin);
  return r;
}

void Reception::lier(std::shared_ptr<http::Transfert> transfert) {
  bool reprendre = false;
  {
    std::lock_guard garde(verrou_);
    if (termine_) return;  // holding it now would only keep the callbacks alive
    transfert_ = transfert;
    reprendre = reprise_due_;
    reprise_due_ = false;
  }
  if (reprendre && transfert) transfert->reprendre();
}

void Reception::tete(const http::Tete& tete) {
  if (tete.statut < 400 || tete.statut > 599) return;
  std::lock_guard garde(verrou_);
  if (!erreur_) erreur_ = http::erreur_statut(tete.statut, r_.url);
}

http::Suite Reception::morceau(std::string_view piece) {
  bool lancer = false;
  {
    std::lock_guard garde(verrou_);
    if (erreur_) return http::Suite::Arreter;
    // More bytes than announced can only be a broken or hostile answer:
    // stop it before it fills the disk.
    if (recu_ + piece.size() > r_.taille) {
      erreur_ = texte_fichier_abime(r_.chemin);
      return http::Suite::Arreter;
    }
    if (en_file_ > r_.plafond) {
      en_pause_ = true;
      return http::Suite::Pause;
    }
    recu_ += piece.size();
    if (entrant_.empty() && entrant_.capacity() < std::min<uint64_t>(r_.taille, 2 * r_.lot)) {
      if (r_.tampons) {
        entrant_ = r_.tampons->prendre();
      } else {
        entrant_.reserve(std::min<uint64_t>(r_.taille, 2 * r_.lot));
      }
    }
    entrant_.append(piece);
    en_file_ += piece.size();
    lancer = !travail_ && entrant_.size() >= r_.lot;
    if (lancer) travail_ = true;
  }
  if (r_.recu) r_.recu(piece.size());
  if (lancer) r_.soumettre([moi = shared_from_this()] { moi->vider(); });
  return http::Suite::Continuer;
}

void Reception::fin_transport(Resultat<void> resultat) {
  // Before the end is recorded: once it is, a running job may finish the
  // file, and whoever waits for that may be gone by the time this is called.
  if (r_.transfert_fini) std::exchange(r_.transfert_fini, nullptr)();
  bool lancer = false;
  {
    std::lock_guard garde(verrou_);
    fin_recue_ = true;
    transport_ = std::move(resultat);
    lancer = !travail_;
    travail_ = true;
  }
  if (lancer) r_.soumettre([moi = shared_from_this()] { moi->vider(); });
}

size_t Reception::octets_en_file() const {
  std::lock_guard garde(verrou_);
  return en_file_;
}

void Reception::vider() {
  size_t fait = 0;
  for (;;) {
    bool reprendre = false;
    bool ecrire_lot = false;
    {
      std::lock_guard garde(verrou_);
      if (entrant_.empty()) {
        travail_ = false;
        if (!fin_recue_ || termine_) return;
        termine_ = true;
        break;
      }
      if (fait >= kBudgetJob) {
        // Still ours (`travail_` stays set): come back after the other jobs.
        r_.soumettre([moi = shared_from_this()] { moi->vider(); });
        return;
      }
      sortant_.clear();
      sortant_.swap(entrant_);
      ecrire_lot = !erreur_;
    }
    if (ecrire_lot) {
      if (auto ecrit = ecrire(sortant_); !ecrit) {
        std::lock_guard garde(verrou_);
        if (!erreur_) erreur_ = std::move(ecrit).error();
      }
    }
    fait += sortant_.size();
    {
      // Counted out only once written, so the memory bound holds.
      std::lock_guard garde(verrou_);
      en_file_ -= sortant_.size();
      if (en_pause_ && en_file_ <= r_.plafond / 2) {
        en_pause_ = false;
        reprendre = true;
      }
    }
    if (reprendre) reprendre_transfert();
  }
  terminer();
}

void Reception::reprendre_transfert() {
  std::shared_ptr<http::Transfert> transfert;
  {
    std::lock_guard garde(verrou_);
    transfert = transfert_;
    if (!transfert) reprise_due_ = true;
  }
  if (transfert) transfert->reprendre();
}

Resultat<void> Reception::ouvrir() {
  if (fd_ >= 0) return {};
  auto creer = [&] { return ::open(r_.destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); };
  fd_ = creer();
  // Folders are made on the first file that needs them, in this same job.
  if (fd_ < 0 && errno == ENOENT && r_.destination.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(r_.destination.parent_path(), ec);
    if (ec) return echec(ec.message());
    fd_ = creer();
  }
  if (fd_ < 0) return echec(std::strerror(errno));
  return {};
}

Resultat<void> Reception::ecrire(std::string_view piece) {
  LS_VERIFIER(ouvrir());
  empreinte_.ajouter(piece);
  while (!piece.empty()) {
    ssize_t n = ::write(fd_, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return echec(std::strerror(errno));
    piece.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void Reception::terminer() {
  std::optional<std::string> erreur;
  Resultat<void> transport;
  uint64_t recu = 0;
  {
    std::lock_guard garde(verrou_);
    erreur = erreur_;
    transport = transport_;
    recu = recu_;
    transfert_.reset();  // the transfer holds our callbacks: break the cycle
    if (r_.tampons) {
      r_.tampons->rendre(std::move(entrant_));
      r_.tampons->rendre(std::move(sortant_));
    }
  }
  Resultat<void> resultat;
  if (erreur) {
    resultat = echec(*erreur);
  } else if (!transport) {
    resultat = transport;
  } else if (auto ouvert = ouvrir(); !ouvert) {  // an empty file is still created
    resultat = ouvert;
  }
  if (fd_ >= 0) {
    int ferme = ::close(fd_);
    int e = errno;
    fd_ = -1;
    if (ferme != 0 && resultat) resultat = echec(std::strerror(e));
  }
  if (resultat) {
    // The size first: a short body is reported as such without looking at the digest.
    if (recu != r_.taille || empreinte_.hex() != r_.sha256) resultat = echec(texte_fichier_abime(r_.chemin));
  }
  auto fin = std::move(r_.fin);
  fin(std::move(resultat));
}

}  // namespace ls
