// One game file fetched into the staging area and checked against its size
// and digest while it arrives; the download phase (phase_telechargement.h)
// runs these, at most eight at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installation/comparaison.h"
#include "installation/progression.h"
#include "installation/reception.h"
#include "lib/etat.h"
#include "socle/erreur.h"

namespace ls {

// A verified file: (manifest path, staging path).
using Verifie = std::pair<std::string, std::filesystem::path>;

// Base URL followed by the manifest path, each piece percent-encoded (the
// at sign kept), pieces joined by "/".
std::string url_fichier(const std::string& serveur, std::string_view chemin);

struct SuitesTelechargement {
  std::function<void(Resultat<Verifie>)> resultat;  // exactly once, from any thread
  // At most once, from the client's event thread, when the transfer itself
  // has ended and before `resultat`: the file may still be being written.
  std::function<void()> transfert_fini;
  std::shared_ptr<Tampons> tampons;  // optional
};

// Starts one download without waiting. `etat` and `cadence` must outlive
// the call to `resultat`.
void telecharger_fichier(const Etat& etat, const ATelecharger& fichier, const std::filesystem::path& dossier,
                         Cadence& cadence, SuitesTelechargement suites);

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
