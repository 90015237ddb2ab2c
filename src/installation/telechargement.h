// One game file fetched into the staging area and checked against its size
// and digest while it arrives; the download phase (phase_telechargement.h)
// runs these, at most eight at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installation/comparaison.h"
#include "installation/progression.h"
#include "installation/reception.h"
#include "installation/zone_telechargement.h"
#include "etat/etat.h"
#include "socle/erreur.h"
#include "socle/sha256.h"

namespace ls {

// A verified file: (manifest path, staging path).
using Verifie = std::pair<std::string, std::filesystem::path>;

// Base URL followed by the manifest path, each piece percent-encoded (the
// at sign kept), pieces joined by "/".
std::string url_fichier(const std::string& serveur, std::string_view chemin);

struct SuitesTelechargement {
  // Exactly once, from any thread: (manifest path, the staging entry) once verified.
  std::function<void(Resultat<Verifie>)> resultat;
  // At most once, from the client's event thread, when the transfer itself
  // has ended and before `resultat`: the file may still be being written.
  std::function<void()> transfert_fini;
  std::shared_ptr<Tampons> tampons;  // optional
};

// Where one file's bytes start: from nothing, or after the `deja` bytes its
// staging entry keeps (already fed into `empreinte`), asked for with a Range
// and If-Range carrying `validateur`.
struct Depart {
  uint64_t deja = 0;
  Sha256 empreinte;
  std::optional<std::string> validateur;
};

// Starts one download into the file's staging entry, without waiting.
// `etat`, `zone` and `cadence` must outlive the call to `resultat`. A kept
// beginning that the answer cannot continue (a 200, a range other than the
// one asked for, an encoded range, a 416) or a whole file whose digest is
// then wrong is dropped with a log line, and the file is fetched again from
// its first byte; `cadence`'s total grows by the bytes fetched twice.
void telecharger_fichier(const Etat& etat, const ATelecharger& fichier, const ZoneTelechargement& zone,
                         Cadence& cadence, Depart depart, SuitesTelechargement suites);

// Which download gives back its place among those in flight, and when.
// A place is given back as soon as its transfer ends, while the file's last
// bytes are still being written and checked, so that the network never
// waits for the disk between two files; at most `max_en_ecriture` files may
// be in that state at once (their bytes are held in memory), beyond which a
// place waits for its file's result. Each download gives its place back
// exactly once, whatever the order of the two events. Not locked: the
// caller serialises the calls.
class Places {
 public:
  Places(size_t n, size_t max_en_ecriture) : suivis_(n), max_(max_en_ecriture) {}
  bool transfert_fini(size_t i);  // true: give the place back now
  bool resultat(size_t i);        // true: give the place back now
  size_t en_ecriture() const { return en_ecriture_; }

 private:
  struct Suivi {
    bool libere = false;
    bool fini = false;
  };
  std::vector<Suivi> suivis_;
  size_t max_, en_ecriture_ = 0;
};

}  // namespace ls
