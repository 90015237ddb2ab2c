/*
 * Carries out the system steps behind replacing the launcher, as virtual methods so that a derived
 * class can stand in for any of them. Failures come back as values: an error code, or a message
 * inside Resultat. Several methods only forward to the plateforme functions.
 */
#include "maj/systeme.h"

#include <sys/stat.h>

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <format>

#include "plateforme/dossiers.h"
#include "plateforme/echange.h"
#include "plateforme/privilege.h"

namespace ls::maj {

Resultat<dev_t> Systeme::peripherique(const std::filesystem::path& chemin) {
  struct stat st {};
  // stat follows symbolic links, so a link yields the device of its target, not of the folder
  // holding the link.
  if (stat(chemin.c_str(), &st) != 0) {
    return echec(std::format("« {} » : {}", chemin.string(), std::error_code(errno, std::system_category()).message()));
  }
  return st.st_dev;
}

std::filesystem::path Systeme::dossier_temporaire() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

std::error_code Systeme::creer_dossier_unique(const std::filesystem::path& dans, std::string_view prefixe,
                                              std::filesystem::path& cree) {
  std::string modele = (dans / std::format("{}-XXXXXX", prefixe)).string();
  // mkdtemp overwrites the six X in place, hence the writable string; `cree` is left untouched on
  // failure.
  if (!mkdtemp(modele.data())) return {errno, std::system_category()};
  cree = modele;
  return {};
}

Resultat<std::filesystem::path> Systeme::dossier_personnel() { return plateforme::dossier_personnel(); }

std::error_code Systeme::echanger(const std::filesystem::path& a, const std::filesystem::path& b) {
  return plateforme::echanger(a, b);
}

std::error_code Systeme::deplacer(const std::filesystem::path& de, const std::filesystem::path& vers) {
  return plateforme::deplacer(de, vers);
}

Resultat<void> Systeme::executer_en_administrateur(const std::string& commande) {
  return plateforme::executer_en_administrateur(commande);
}

// Built on the first call; every caller then gets the same object.
Systeme& systeme_reel() {
  static Systeme systeme;
  return systeme;
}

}  // namespace ls::maj
