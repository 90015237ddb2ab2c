// Receiving one game file into its staging file.
//
// Body pieces arrive on the HTTP client's event thread, which must never
// wait for the disk. They are copied into fixed-size blocks, and a job on
// the pool for blocking work takes every waiting block at once, hashing and
// writing them in their order of arrival, each block counted out as soon as
// it is written. A job starts only once `lot` bytes are waiting or the body
// is complete, so a small file costs a single job (folders, file, digest and
// check together) instead of one hand-over per piece: with thousands of
// small files the hand-overs between threads, not the bytes, are what takes
// the time. When more than `plafond` bytes are held the transfer is paused
// (the piece is refused and offered again later) and the writing job
// resumes it once they have shrunk by half, so a download never holds more
// than about `plafond` bytes in memory however slow the disk. A large file
// is hashed by a second job, beside the one writing it (`kTailleHachageSepare`).
//
// The ceiling is kept small (large files get a little more, see
// telechargement.cc). What is held here when the process dies is fetched
// again, since the next run takes the file up from what the staging file
// holds. And when the disk is slower than the network, each resume reads
// the socket in a burst as large as the ceiling lets it, which the kernel's
// receive-buffer autotuning may take for a faster link: with a 2 MiB
// ceiling counted out a whole batch at a time, the socket's queue was seen
// to grow to tens of MiB on a loaded machine's loopback, all of it lost on a
// kill too. The socket's buffer itself is left to the kernel: a fixed one
// would slow a long-distance download.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socle/erreur.h"
#include "socle/http.h"
#include "socle/sha256.h"

namespace ls {

// Blocks of one size handed from one download to the next: fresh memory for
// each of thousands of files means mapping and faulting in pages every
// time, which costs more than the copy itself. A block never grows, so what
// is kept stays bounded. Shared by the downloads of one phase and released
// with it.
class Tampons {
 public:
  Tampons(size_t taille_bloc, size_t max_gardes) : taille_bloc_(taille_bloc), max_gardes_(max_gardes) {}
  size_t taille_bloc() const { return taille_bloc_; }
  std::string prendre();  // empty, `taille_bloc` reserved
  void rendre(std::string bloc);

 private:
  size_t taille_bloc_, max_gardes_;
  std::mutex verrou_;
  std::vector<std::string> gardes_;
};

// "fichier abîmé ou changé pendant le téléchargement : {}"
std::string texte_fichier_abime(std::string_view chemin);

class Reception : public std::enable_shared_from_this<Reception> {
 public:
  using Soumettre = std::function<void(std::function<void()>)>;

  struct Reglages {
    std::filesystem::path destination;  // the staging file, created (with its folders) once the status is known good
    std::filesystem::path zone;         // the staging folder, named when the disk is full (else the file's folder)
    std::string chemin;                 // the manifest path, for the failure text
    std::string url;                    // for the status failure text
    uint64_t taille = 0;
    std::string sha256;
    size_t plafond = size_t{512} << 10;
    size_t lot = size_t{256} << 10;      // bytes gathered before a write starts, the end aside
    std::shared_ptr<Tampons> tampons;    // a small private one when empty
    Soumettre soumettre;                 // the pool for blocking work
    std::function<void(uint64_t)> recu;  // each piece taken, on the event thread
    // Once, on the event thread, when the transfer has ended (well or not),
    // before the last bytes are written and checked (so always before `issue`):
    // the network is free for another download.
    std::function<void()> transfert_fini;
    std::function<void(Resultat<void>)> issue;  // once, verified or failed, from a pool job

    // Taking up a kept beginning: the file already holds `deja` bytes, fed
    // into `empreinte`, and the request asked for the rest with a Range.
    // The answer must then be a 206 for exactly that rest, carrying the
    // file's own bytes (`octets_bruts`: the client hands the bytes over as
    // sent, whatever their Content-Encoding; otherwise an encoded answer
    // is a range of other bytes).
    uint64_t deja = 0;
    Sha256 empreinte;
    bool octets_bruts = false;
    // Where the server's validator of these bytes is kept (none when empty).
    std::filesystem::path validateur;
    // A 200 to the Range: the whole file follows and is taken from its first
    // byte; `deja` bytes come again. On the event thread.
    std::function<void(std::string_view raison)> depuis_zero;
    // In place of `issue`, once, from a pool job: the kept beginning cannot
    // be taken up (a range that is not the one asked for, or a whole file
    // whose digest is wrong); the file must be fetched again from zero.
    // `recus`: the bytes this answer brought, already counted by `recu`.
    std::function<void(std::string raison, uint64_t recus)> recommencer;
  };

  static std::shared_ptr<Reception> creer(Reglages reglages);

  // The callbacks for `http::Client::envoyer`; they keep this object alive.
  http::Rappels rappels();
  // Gives the transfer that `envoyer` returned, so that a paused transfer can be resumed.
  void lier(std::shared_ptr<http::Transfert> transfert);

  // What the callbacks call (public for the tests).
  void tete(const http::Tete& tete);
  http::Suite morceau(std::string_view piece);
  void fin_transport(Resultat<void> resultat);

  size_t octets_en_file() const;

 private:
  explicit Reception(Reglages reglages)
      : r_(std::move(reglages)),
        recu_(r_.deja),
        debut_(r_.deja),
        hachage_separe_(r_.taille - std::min(r_.deja, r_.taille) >= kTailleHachageSepare),
        empreinte_(std::move(r_.empreinte)) {}
  void vider();
  void hacher();
  void compter_sorti(size_t octets);
  void terminer();
  void reprendre_transfert();
  Resultat<void> ouvrir();
  Resultat<void> noter_validateur(const std::optional<std::string>& validateur);
  Resultat<void> ecrire(std::string_view bloc);
  std::string texte_systeme(int erreur) const;

  Reglages r_;

  mutable std::mutex verrou_;
  std::vector<std::string> entrants_;  // blocks not taken by a job yet, the last one filling
  size_t en_attente_ = 0;              // bytes in them
  size_t en_file_ = 0;                 // those, plus the blocks being written (and hashed)
  uint64_t recu_ = 0;                  // bytes taken, compared with `taille` as they come
  bool travail_ = false;               // a draining job is queued or running
  bool en_pause_ = false;
  bool reprise_due_ = false;  // resumed before `lier` gave the transfer
  bool fin_recue_ = false;
  bool termine_ = false;
  std::vector<std::string> a_hacher_;           // written, not hashed yet (`hachage_separe_`)
  bool hachage_ = false;                        // a hashing job is queued or running
  bool ecriture_finie_ = false;                 // the writing job has seen the end
  std::optional<std::string> erreur_;           // status, oversize or write failure: stops the transfer
  std::optional<std::string> a_recommencer_;    // the kept beginning is refused (also sets `erreur_`)
  uint64_t debut_ = 0;                          // bytes before the first piece: `deja`, or 0 after a 200
  std::optional<std::string> validateur_recu_;  // from the head of an answer from zero
  Resultat<void> transport_;
  std::shared_ptr<http::Transfert> transfert_;

  // From this many bytes still to receive, a file is hashed by a job of its
  // own while the next blocks are written. One job hashing and writing each
  // block in turn fell behind a fast network: the transfer stood paused, the
  // socket's receive queue full (16 MiB), and a launcher killed then had
  // 11 to 20 MiB to fetch again instead of about 5. Below it, one job per
  // file does both: with thousands of small files, hand-overs cost more than
  // they share.
  static constexpr uint64_t kTailleHachageSepare = uint64_t{8} << 20;
  const bool hachage_separe_;

  // Touched only by the draining job, one at a time, then by `terminer`;
  // `empreinte_` by the hashing job instead when `hachage_separe_`.
  std::vector<std::string> sortants_;  // the blocks being written
  int fd_ = -1;
  size_t depuis_amorce_ = 0;  // bytes written since write-back was last started
  Sha256 empreinte_;
};

}  // namespace ls
