// The download phase of one attempt proper: every file the comparison
// listed is obtained into the staging area "telechargement", at most eight at
// a time, each checked against its size and SHA-256 digest, and the verified
// files are handed to the installation in their order of finishing.
//
// It reads top-down: `planifier` tidies the staging area and says where each
// file's bytes will come from; `executer` announces, starts every file (at
// most eight in flight), waits for the last result and closes. How one
// file's bytes are obtained is decided in one place, `obtenir`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installation/comparaison.h"
#include "installation/par_delta.h"
#include "installation/progression.h"
#include "installation/reception.h"
#include "installation/telechargement.h"
#include "installation/vidage_de_fond.h"
#include "installation/zone_telechargement.h"
#include "etat/etat.h"
#include "socle/erreur.h"

namespace ls {

// Where a file's bytes come from.
enum class Provenance {
  Complet,  // the whole file from the server
  Reprise,  // the beginning kept in the staging area, the rest from the server
  Copie,    // an installed file with the same content, copied locally
  Delta,    // an installed file patched by a delta from the server
};

// How many files come from each source (the planned count: a resume or a
// copy that does not work out falls back to a full download, with a log line).
struct Plan {
  uint64_t complet = 0, reprise = 0, copie = 0, delta = 0;
};

// "Espace disque insuffisant : 1,2 Go nécessaires, 300,0 Mo libres" (sizes
// written as the launcher page writes them), and its recogniser: the update
// then ends at once, since another attempt would find no more room.
std::string texte_place_insuffisante(uint64_t necessaires, uint64_t libres);
bool est_place_insuffisante(std::string_view texte);

// Ownership and threads. The object lives on the command task's stack for
// the whole phase and `executer` returns only once every file has given its
// result, so the callbacks below may refer to it. Fields set by the
// constructor and `planifier` (command task, before any file starts) are
// read-only afterwards and read from any thread. `cadence_` and `tampons_`
// lock for themselves. Everything under "Results" is written from the HTTP
// clients' event threads and the pool's jobs, and read by the command task,
// only under `verrou_`.
class PhaseTelechargement {
 public:
  PhaseTelechargement(const Etat& etat, const AFaire& a_faire, const Emetteur& emettre);
  PhaseTelechargement(const PhaseTelechargement&) = delete;
  PhaseTelechargement& operator=(const PhaseTelechargement&) = delete;

  // Tidies the staging area (keeps what this list still wants, which a
  // failed attempt or run left there) and decides each file's source.
  // Blocking file work; from the command task, before `executer`.
  Plan planifier();

  // Every file is tried even after a failure. Gives the verified files in
  // their order of finishing, or the first failure in that order, once the
  // closing `telechargement` event has been emitted. From a command task
  // only (it waits for the downloads).
  Resultat<std::vector<Verifie>> executer();

 private:
  // The steps of `executer`, in order.
  Resultat<void> verifier_la_place() const;
  void annoncer();
  // The disk's cache emptied as the bytes come, while it lives (large downloads only).
  std::optional<VidageDeFond> vider_en_chemin() const;
  void tout_lancer();
  void attendre_les_resultats();
  Resultat<std::vector<Verifie>> conclure();

  // One distinct content (index into `uniques_`), from any thread;
  // `rendre_place` lets the next one start.
  void demarrer(size_t k, std::function<void()> rendre_place);
  // Where its bytes come from; on the pool for blocking work.
  void obtenir(size_t k, SuitesTelechargement suites);
  // A kept beginning hashed again; nothing when there is none.
  std::optional<Depart> reprendre(const ATelecharger& fichier) const;
  // `source`, an installed file found with the same size and digest, copied
  // into the file's staging entry and hashed there; false (and nothing left) otherwise.
  bool copier_localement(const ATelecharger& fichier, const std::filesystem::path& source) const;
  std::optional<std::filesystem::path> chercher_installe(const ATelecharger& fichier) const;
  Plan planifier_sur_le_pool();
  std::optional<std::string> empreinte_installee(const std::filesystem::path& chemin) const;
  void lister_installes();
  // The two ends of one content, each from any thread.
  void transfert_fini(size_t k, const std::function<void()>& rendre_place);
  void resultat(size_t k, Resultat<Verifie> r, const std::function<void()>& rendre_place);
  // The verified entry laid out at its path below "verifies", and at the
  // paths of the other files with the same content.
  std::vector<Resultat<Verifie>> disposer(size_t k, Resultat<Verifie> r) const;

  const Etat& etat_;
  const std::vector<ATelecharger>& liste_;
  const Emetteur& emettre_;
  const ZoneTelechargement zone_;
  // One download per content: two paths with the same digest and size share
  // one staging entry. `uniques_[k]` lists their indexes into `liste_`, the
  // first one downloaded, the others copied from it.
  std::vector<std::vector<size_t>> uniques_;
  std::vector<Provenance> provenances_;         // per content, from `planifier`
  std::vector<std::filesystem::path> sources_;  // per content copied locally: the installed file
  uint64_t octets_a_transferer_ = 0;            // from `planifier`
  uint64_t octets_a_ecrire_ = 0;                // from `planifier`: new bytes in the staging area
  // Installed regular files by size, of the sizes some file to fetch has
  // (from `planifier`): a file moved or duplicated between builds is copied
  // from there instead of fetched. Their digests are computed once each,
  // when first needed, under `verrou_empreintes_`.
  std::multimap<uint64_t, std::filesystem::path> installes_;
  mutable std::mutex verrou_empreintes_;
  mutable std::map<std::filesystem::path, std::optional<std::string>> empreintes_;
  std::optional<Cadence> cadence_;  // made when the downloads start: the throttle's period starts there
  std::shared_ptr<Tampons> tampons_;
  BilanDeltas deltas_;  // atomics

  // Results
  std::mutex verrou_;
  std::condition_variable tous_finis_;
  Places places_;
  size_t resultats_ = 0;  // files, not contents
  std::vector<Verifie> verifies_;
  std::optional<std::string> premiere_erreur_;
};

}  // namespace ls
