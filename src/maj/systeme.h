// The operating-system calls that replacing the launcher goes through. The
// methods do the real thing; tests override some of them to play a failed
// exchange, a refused permission or another device without root tricks.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "socle/erreur.h"

namespace ls::maj {

class Systeme {
 public:
  virtual ~Systeme() = default;

  // The device that holds `chemin` (st_dev of stat).
  virtual Resultat<dev_t> peripherique(const std::filesystem::path& chemin);
  // TMPDIR when set and not empty, else /tmp.
  virtual std::filesystem::path dossier_temporaire();
  virtual Resultat<std::filesystem::path> dossier_personnel();

  // Creates a folder "<prefixe>-XXXXXX" with a unique name in `dans` (mkdtemp).
  virtual std::error_code creer_dossier_unique(const std::filesystem::path& dans, std::string_view prefixe,
                                               std::filesystem::path& cree);

  // See plateforme/echange.h.
  virtual std::error_code echanger(const std::filesystem::path& a, const std::filesystem::path& b);
  virtual std::error_code deplacer(const std::filesystem::path& de, const std::filesystem::path& vers);
  // See plateforme/privilege.h.
  virtual Resultat<void> executer_en_administrateur(const std::string& commande);
};

// The real system, shared.
Systeme& systeme_reel();

}  // namespace ls::maj
