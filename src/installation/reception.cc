#include "installation/reception.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <format>
#include <utility>

#include "socle/disque.h"

namespace ls {
namespace {
// A draining job gives its pool thread back after this much, so that eight
// fast downloads share the pool instead of one holding a thread to its end.
constexpr size_t kBudgetJob = size_t{1} << 20;
// A large file starts its write-back every this many bytes instead of only
// at its close: otherwise a file of a gigabyte stays dirty in the page cache
// until its last byte, and the final flush waits for all of it while the
// network sits idle. Steps of 4 MiB measured no better than none; 16 MiB took
// an eighth off the first install of a game holding a 1 GiB file.
constexpr size_t kPasAmorce = size_t{16} << 20;
}  // namespace

std::string texte_fichier_abime(std::string_view chemin) {
  return std::format("fichier abîmé ou changé pendant le téléchargement : {}", chemin);
}

std::string Tampons::prendre() {
  {
    std::lock_guard garde(verrou_);
    if (!gardes_.empty()) {
      std::string bloc = std::move(gardes_.back());
      gardes_.pop_back();
      return bloc;
    }
  }
  std::string bloc;
  bloc.reserve(taille_bloc_);
  return bloc;
}

void Tampons::rendre(std::string bloc) {
  if (bloc.capacity() < taille_bloc_) return;
  bloc.clear();
  std::lock_guard garde(verrou_);
  if (gardes_.size() < max_gardes_) gardes_.push_back(std::move(bloc));
}

namespace {

// Why an answer to "Range: bytes=deja-" cannot continue the kept beginning, if it cannot.
std::optional<std::string> refus_plage(const http::Tete& tete, uint64_t deja, uint64_t taille, bool octets_bruts) {
  auto plage = tete.valeur("Content-Range");
  if (!plage) return "réponse 206 sans Content-Range";
  if (*plage != std::format("bytes {}-{}/{}", deja, taille - 1, taille)) {
    return std::format("Content-Range « {} » au lieu des octets {} à {} sur {}", *plage, deja, taille - 1, taille);
  }
  auto codage = tete.valeur("Content-Encoding");
  if (!octets_bruts && codage && !codage->empty() && !http::meme_nom(*codage, "identity")) {
    return std::format("plage codée ({}) : ses octets ne sont pas ceux du fichier", *codage);
  }
  return std::nullopt;
}

// A strong ETag, else Last-Modified: what If-Range may carry.
std::optional<std::string> validateur_de(const http::Tete& tete) {
  if (auto etag = tete.valeur("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) return etag;
  return tete.valeur("Last-Modified");
}

}  // namespace

std::shared_ptr<Reception> Reception::creer(Reglages reglages) {
  // A paused transfer is resumed only by a writing job: the held bytes must
  // reach the threshold that starts one before they reach the pause.
  reglages.lot = std::clamp<size_t>(reglages.lot, 1, std::max<size_t>(1, reglages.plafond / 2));
  if (!reglages.tampons) reglages.tampons = std::make_shared<Tampons>(size_t{64} << 10, 4);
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
  std::optional<std::string> raison_zero;
  {
    std::lock_guard garde(verrou_);
    if (r_.deja > 0 && tete.statut == 206) {
      a_recommencer_ = refus_plage(tete, r_.deja, r_.taille, r_.octets_bruts);
    } else if (r_.deja > 0 && tete.statut == 416) {
      a_recommencer_ = "plage refusée par le serveur (416)";
    } else if (r_.deja > 0 && tete.statut == 200) {
      raison_zero = "le serveur renvoie le fichier entier";
      debut_ = 0;
      recu_ = 0;
    }
    if (a_recommencer_) {
      if (!erreur_) erreur_ = *a_recommencer_;
    } else if (tete.statut >= 400 && tete.statut <= 599) {
      if (!erreur_) erreur_ = http::erreur_statut(tete.statut, r_.url);
    } else if (debut_ == 0) {
      validateur_recu_ = validateur_de(tete);
    }
  }
  if (raison_zero && r_.depuis_zero) r_.depuis_zero(*raison_zero);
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
    for (std::string_view reste = piece; !reste.empty();) {
      if (entrants_.empty() || entrants_.back().size() >= entrants_.back().capacity()) {
        entrants_.push_back(r_.tampons->prendre());
      }
      auto& bloc = entrants_.back();
      size_t n = std::min(reste.size(), bloc.capacity() - bloc.size());
      bloc.append(reste.data(), n);
      reste.remove_prefix(n);
    }
    en_attente_ += piece.size();
    en_file_ += piece.size();
    lancer = !travail_ && en_attente_ >= r_.lot;
    if (lancer) travail_ = true;
  }
  if (r_.recu) r_.recu(piece.size());
  if (lancer) r_.soumettre([moi = shared_from_this()] { moi->vider(); });
  return http::Suite::Continuer;
}

void Reception::fin_transport(Resultat<void> resultat) {
  // Before the end is recorded: once it is, a running job may finish the
  // file, and whoever waits for that may be gone by the time this is called.
  // A refused range keeps its place: the file is fetched again at once.
  bool refusee = false;
  {
    std::lock_guard garde(verrou_);
    refusee = a_recommencer_.has_value();
  }
  if (r_.transfert_fini && !refusee) std::exchange(r_.transfert_fini, nullptr)();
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
    bool ecrire_blocs = false;
    {
      std::lock_guard garde(verrou_);
      if (entrants_.empty()) {
        travail_ = false;
        if (!fin_recue_ || termine_) return;
        ecriture_finie_ = true;
        // The hashing job, still at work, ends the file itself.
        if (hachage_) return;
        termine_ = true;
        break;
      }
      if (fait >= kBudgetJob) {
        // Still ours (`travail_` stays set): come back after the other jobs.
        r_.soumettre([moi = shared_from_this()] { moi->vider(); });
        return;
      }
      sortants_.swap(entrants_);
      en_attente_ = 0;
      ecrire_blocs = !erreur_;
    }
    // Each block is counted out as soon as it is written, not with the
    // whole batch: a paused transfer is resumed while the rest of the batch
    // is still being written, so the network refills the queue meanwhile
    // instead of after it has run dry.
    for (auto& bloc : sortants_) {
      if (ecrire_blocs) {
        if (auto ecrit = ecrire(bloc); !ecrit) {
          ecrire_blocs = false;
          std::lock_guard garde(verrou_);
          if (!erreur_) erreur_ = std::move(ecrit).error();
        }
      }
      if (hachage_separe_) {
        // Counted out by the hashing job, once hashed: the memory bound holds.
        fait += bloc.size();
        bool lancer = false;
        {
          std::lock_guard garde(verrou_);
          a_hacher_.push_back(std::move(bloc));
          lancer = !hachage_;
          hachage_ = true;
        }
        if (lancer) r_.soumettre([moi = shared_from_this()] { moi->hacher(); });
        continue;
      }
      const size_t octets = bloc.size();
      r_.tampons->rendre(std::move(bloc));
      fait += octets;
      // Counted out only once written, so the memory bound holds.
      compter_sorti(octets);
    }
    sortants_.clear();
  }
  terminer();
}

// Blocks already written, in their order, into the digest; one job at a
// time, beside the writing job.
void Reception::hacher() {
  size_t fait = 0;
  std::vector<std::string> lot;
  for (;;) {
    bool hacher_blocs = false;
    {
      std::lock_guard garde(verrou_);
      if (a_hacher_.empty()) {
        hachage_ = false;
        // The writing job ended the file if it finished after this one.
        if (!ecriture_finie_ || termine_) return;
        termine_ = true;
        break;
      }
      if (fait >= kBudgetJob) {
        r_.soumettre([moi = shared_from_this()] { moi->hacher(); });
        return;
      }
      lot.swap(a_hacher_);
      hacher_blocs = !erreur_;
    }
    for (auto& bloc : lot) {
      if (hacher_blocs) empreinte_.ajouter(bloc);
      const size_t octets = bloc.size();
      r_.tampons->rendre(std::move(bloc));
      fait += octets;
      compter_sorti(octets);
    }
    lot.clear();
  }
  terminer();
}

void Reception::compter_sorti(size_t octets) {
  bool reprendre = false;
  {
    std::lock_guard garde(verrou_);
    en_file_ -= octets;
    if (en_pause_ && en_file_ <= r_.plafond / 2) {
      en_pause_ = false;
      reprendre = true;
    }
  }
  if (reprendre) reprendre_transfert();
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

// A full disk is named as such: the write stops the transfer at once, and
// the update ends on that text instead of filling the disk again.
std::string Reception::texte_systeme(int erreur) const {
  std::error_code ec(erreur, std::system_category());
  return texte_disque(ec, r_.zone.empty() ? r_.destination.parent_path() : r_.zone);
}

Resultat<void> Reception::ouvrir() {
  if (fd_ >= 0) return {};
  uint64_t debut = 0;
  std::optional<std::string> validateur;
  {
    std::lock_guard garde(verrou_);
    debut = debut_;
    validateur = validateur_recu_;
  }
  if (debut == 0) {
    // From the first byte: the digest of the kept beginning no longer applies.
    empreinte_ = Sha256();
    LS_VERIFIER(noter_validateur(validateur));
  }
  int drapeaux = O_WRONLY | O_CREAT | O_CLOEXEC | (debut == 0 ? O_TRUNC : 0);
  auto creer = [&] { return ::open(r_.destination.c_str(), drapeaux, 0666); };
  fd_ = creer();
  // Folders are made on the first file that needs them, in this same job.
  if (fd_ < 0 && errno == ENOENT && r_.destination.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(r_.destination.parent_path(), ec);
    if (ec) return echec(texte_systeme(ec.value()));
    fd_ = creer();
  }
  if (fd_ < 0) return echec(texte_systeme(errno));
  // The rest goes right after the beginning that was hashed, whatever lies beyond it.
  if (debut > 0 &&
      (::ftruncate(fd_, static_cast<off_t>(debut)) != 0 || ::lseek(fd_, static_cast<off_t>(debut), SEEK_SET) < 0)) {
    return echec(texte_systeme(errno));
  }
  return {};
}

// Written before the bytes it vouches for; an older one goes first, so that
// a crash never leaves bytes of one version beside the validator of another.
Resultat<void> Reception::noter_validateur(const std::optional<std::string>& validateur) {
  if (r_.validateur.empty()) return {};
  std::error_code ec;
  std::filesystem::remove(r_.validateur, ec);
  if (!validateur) return {};
  std::filesystem::create_directories(r_.validateur.parent_path(), ec);
  int fd = ::open(r_.validateur.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return echec(texte_systeme(errno));
  std::string ligne = *validateur + "\n";
  ssize_t n = ::write(fd, ligne.data(), ligne.size());
  int e = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(ligne.size())) return echec(texte_systeme(n < 0 ? e : ENOSPC));
  return {};
}

Resultat<void> Reception::ecrire(std::string_view bloc) {
  LS_VERIFIER(ouvrir());
  if (!hachage_separe_) empreinte_.ajouter(bloc);
  for (std::string_view reste = bloc; !reste.empty();) {
    ssize_t n = ::write(fd_, reste.data(), reste.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return echec(texte_systeme(errno));
    reste.remove_prefix(static_cast<size_t>(n));
  }
  depuis_amorce_ += bloc.size();
  if (depuis_amorce_ >= kPasAmorce) {
    depuis_amorce_ = 0;
    disque().amorcer_vidage(fd_);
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
  }
  Resultat<void> resultat;
  std::optional<std::string> a_recommencer;
  uint64_t debut = 0;
  {
    std::lock_guard garde(verrou_);
    a_recommencer = a_recommencer_;
    debut = debut_;
  }
  if (a_recommencer) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return std::exchange(r_.recommencer, nullptr)(std::move(*a_recommencer), 0);
  }
  if (erreur) {
    resultat = echec(*erreur);
  } else if (!transport) {
    resultat = transport;
  } else if (auto ouvert = ouvrir(); !ouvert) {  // an empty file is still created
    resultat = ouvert;
  }
  if (fd_ >= 0) {
    // The installation flushes the whole volume before it records the build:
    // what starts toward the disk now is not waited for then.
    if (resultat) disque().amorcer_vidage(fd_);
    int ferme = ::close(fd_);
    int e = errno;
    fd_ = -1;
    if (ferme != 0 && resultat) resultat = echec(texte_systeme(e));
  }
  if (resultat) {
    // The size first: a short body is reported as such without looking at the digest.
    if (recu != r_.taille || empreinte_.hex() != r_.sha256) {
      // Bytes kept from before may be what is wrong: one more try from zero.
      if (debut > 0 && r_.recommencer) {
        return std::exchange(r_.recommencer, nullptr)("fichier entier faux après reprise", recu - debut);
      }
      resultat = echec(texte_fichier_abime(r_.chemin));
    }
  }
  auto issue = std::move(r_.issue);
  issue(std::move(resultat));
}

}  // namespace ls
