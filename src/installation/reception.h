// Receiving one game file into its staging file.
//
// Body pieces arrive on the HTTP client's event thread, which must never
// wait for the disk. Each piece is queued and a single job at a time on the
// pool for blocking work drains the queue, hashing and writing the pieces in
// their order of arrival. When the queue holds more than `plafond` bytes the
// transfer is paused (the piece is refused and offered again later) and the
// draining job resumes it once the queue has shrunk by half, so a download
// never holds more than about `plafond` bytes in memory however slow the disk.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "socle/erreur.h"
#include "socle/http.h"
#include "socle/sha256.h"

namespace ls {

// "fichier abîmé ou changé pendant le téléchargement : {}"
std::string texte_fichier_abime(std::string_view chemin);

class Reception : public std::enable_shared_from_this<Reception> {
 public:
  using Soumettre = std::function<void(std::function<void()>)>;

  struct Reglages {
    std::filesystem::path destination;  // the staging file, created once the status is known good
    std::string chemin;                 // the manifest path, for the failure text
    std::string url;                    // for the status failure text
    uint64_t taille = 0;
    std::string sha256;
    size_t plafond = size_t{2} << 20;
    Soumettre soumettre;                        // the pool for blocking work
    std::function<void(uint64_t)> recu;         // each piece taken, on the event thread
    std::function<void(Resultat<void>)> fin;    // once, verified or failed, from a pool job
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
  explicit Reception(Reglages reglages) : r_(std::move(reglages)) {}
  void vider();
  void terminer();
  void reprendre_transfert();
  Resultat<void> ecrire(std::string_view piece);

  Reglages r_;

  mutable std::mutex verrou_;
  std::deque<std::string> file_;
  size_t en_file_ = 0;
  uint64_t recu_ = 0;               // bytes taken, compared with `taille` as they come
  bool travail_ = false;            // a draining job is queued or running
  bool en_pause_ = false;
  bool reprise_due_ = false;        // resumed before `lier` gave the transfer
  bool fin_recue_ = false;
  bool termine_ = false;
  std::optional<std::string> erreur_;  // status, oversize or write failure: stops the transfer
  Resultat<void> transport_;
  std::shared_ptr<http::Transfert> transfert_;

  // Touched only by the draining job, one at a time, then by `terminer`.
  int fd_ = -1;
  Sha256 empreinte_;
};

}  // namespace ls
