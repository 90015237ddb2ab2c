/*
 * Matches paths that differ only in one content-hash word by giving each path a key per such word,
 * with that word cut out, and looking for a key both share.
 */
#include "installation/nom_empreinte.h"

#include <algorithm>

namespace ls {
namespace {

bool est_empreinte(std::string_view mot) {
  if (mot.size() < 8 || mot.size() > 64) return false;
  bool chiffre = false, minuscule = false, majuscule = false;
  for (char c : mot) {
    if (c >= '0' && c <= '9') {
      chiffre = true;
    } else if (c >= 'a' && c <= 'z') {
      minuscule = true;
    } else if (c >= 'A' && c <= 'Z') {
      majuscule = true;
    } else if (c != '_') {
      return false;
    }
  }
  // An underscore alone proves nothing. "Settings" passes through its two cases and "12345678"
  // through its digits, while "settings" fails.
  return chiffre || (minuscule && majuscule);
}

}  // namespace

std::vector<std::string> cles_hors_empreinte(std::string_view chemin) {
  size_t debut_nom = chemin.rfind('/');
  debut_nom = debut_nom == std::string_view::npos ? 0 : debut_nom + 1;
  std::vector<std::string> cles;
  for (size_t debut = debut_nom; debut <= chemin.size();) {
    size_t fin = chemin.find_first_of(".-", debut);
    if (fin == std::string_view::npos) fin = chemin.size();
    // "app.3f9a1c2b.js" gives the key "app./.js", and so does "app.77e0d4aa.js".
    if (est_empreinte(chemin.substr(debut, fin - debut))) {
      // The separator "/" cannot occur in a name: it marks the word left out.
      cles.push_back(std::string(chemin.substr(0, debut)) + "/" + std::string(chemin.substr(fin)));
    }
    // After the last word fin is the path's size, so this step goes past it and ends the loop.
    debut = fin + 1;
  }
  return cles;
}

bool meme_nom_hors_empreinte(std::string_view a, std::string_view b) {
  if (a == b) return false;
  auto ca = cles_hors_empreinte(a);
  auto cb = cles_hors_empreinte(b);
  return std::any_of(ca.begin(), ca.end(),
                     [&](const std::string& c) { return std::find(cb.begin(), cb.end(), c) != cb.end(); });
}

}  // namespace ls
