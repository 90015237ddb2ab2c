/*
 * Resolves per-user directories from the environment first; the data path falls back on the home
 * lookup, whose failure it passes on.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "plateforme/dossiers.h"

namespace ls::plateforme {

Resultat<std::filesystem::path> dossier_personnel() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long taille = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit; 16384 bytes then hold the strings that pw
  // points into.
  std::vector<char> tampon(taille > 0 ? static_cast<size_t>(taille) : 16384);
  passwd pw{};
  passwd* trouve = nullptr;
  // An unknown user returns 0 with trouve null, so both are tested.
  if (getpwuid_r(getuid(), &pw, tampon.data(), tampon.size(), &trouve) == 0 && trouve && trouve->pw_dir &&
      *trouve->pw_dir) {
    return std::filesystem::path(trouve->pw_dir);
  }
  return echec("aucun dossier personnel : HOME n'est pas défini et l'utilisateur est inconnu");
}

Resultat<std::filesystem::path> dossier_donnees(std::string_view identifiant) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / identifiant;
  }
  LS_ESSAYER(maison, dossier_personnel());
  return maison / ".local" / "share" / identifiant;
}

}  // namespace ls::plateforme
