// The download phase of one attempt proper: every file the comparison
// listed is obtained into the staging area "telechargement", at most eight at
// a time, each checked against its size and SHA-256 digest, and the verified
// files are handed to the installation in their order of finishing.
//
// It reads top-down in `executer`: announce, start every file (at most
// eight in flight), wait for the last result, close. How one file's bytes
// are obtained is decided in one place, `obtenir`.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "installation/comparaison.h"
#include "installation/par_delta.h"
#include "installation/progression.h"
#include "installation/reception.h"
#include "installation/telechargement.h"
#include "lib/etat.h"
#include "socle/erreur.h"

namespace ls {

// Ownership and threads. The object lives on the command task's stack for
// the whole phase and `executer` returns only once every file has given its
// result, so the callbacks below may refer to it. Fields set in the
// constructor are read-only afterwards and read from any thread. `cadence_`
// and `tampons_` lock for themselves. Everything under "Results" is written
// from the HTTP clients' event threads and the pool's jobs, and read by the
// command task, only under `verrou_`.
class PhaseTelechargement {
 public:
  PhaseTelechargement(const Etat& etat, const AFaire& a_faire, const Emetteur& emettre);
  PhaseTelechargement(const PhaseTelechargement&) = delete;
  PhaseTelechargement& operator=(const PhaseTelechargement&) = delete;

  // Every file is tried even after a failure. Gives the verified files in
  // their order of finishing, or the first failure in that order, once the
  // closing `telechargement` event has been emitted. From a command task
  // only (it waits for the downloads).
  Resultat<std::vector<Verifie>> executer();

 private:
  // The steps of `executer`, in order.
  void tout_lancer();
  void attendre_les_resultats();
  Resultat<std::vector<Verifie>> conclure();

  // One file, from any thread; `rendre_place` lets the next file start.
  void demarrer(size_t i, std::function<void()> rendre_place);
  // Where this file's bytes come from.
  void obtenir(size_t i, SuitesTelechargement suites);
  // The two ends of one file, each from any thread.
  void transfert_fini(size_t i, const std::function<void()>& rendre_place);
  void resultat(size_t i, Resultat<Verifie> r, const std::function<void()>& rendre_place);

  const Etat& etat_;
  const std::vector<ATelecharger>& liste_;
  const uint64_t octets_total_;
  const Emetteur& emettre_;
  const std::filesystem::path zone_;  // root/"telechargement"
  std::optional<Cadence> cadence_;    // made when the downloads start: the throttle's period starts there
  std::shared_ptr<Tampons> tampons_;
  BilanDeltas deltas_;  // atomics

  // Results
  std::mutex verrou_;
  std::condition_variable tous_finis_;
  Places places_;
  size_t resultats_ = 0;
  std::vector<Verifie> verifies_;
  std::optional<std::string> premiere_erreur_;
};

}  // namespace ls
