#include "chemins.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "socle/encodage.h"

namespace ls::demo {

namespace fs = std::filesystem;

namespace {

// The launcher's own rule for manifest paths, so that the demo server never
// serves a name that the launcher would refuse to install.
bool piece_refusee(std::string_view piece) { return piece.empty() || piece == "." || piece == ".."; }

bool chemin_lexical_sur(std::string_view cle) {
  if (cle.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  size_t debut = 0;
  while (true) {
    const size_t fin = cle.find('/', debut);
    if (piece_refusee(cle.substr(debut, fin == std::string_view::npos ? fin : fin - debut))) return false;
    if (fin == std::string_view::npos) return true;
    debut = fin + 1;
  }
}

// True when `chemin` (already canonical) lies below `racine` (canonical).
bool dessous(const fs::path& chemin, const fs::path& racine) {
  auto [fin_racine, fin_chemin] = std::mismatch(racine.begin(), racine.end(), chemin.begin(), chemin.end());
  return fin_racine == racine.end() && fin_chemin != chemin.end();
}

}  // namespace

std::expected<fs::path, Refus> fichier_servi(const fs::path& racine, std::string_view chemin_brut) {
  // Decoding first: "%2e%2e" must be judged as the ".." it stands for.
  std::string cle = encodage::depourcent(chemin_brut);
  if (cle.empty()) cle = "index.html";
  if (!chemin_lexical_sur(cle)) return std::unexpected(Refus::chemin);

  std::error_code ec;
  const fs::path racine_reelle = fs::canonical(racine, ec);
  if (ec) return std::unexpected(Refus::absent);
  const fs::path reel = fs::canonical(racine / fs::path(cle), ec);
  if (ec) return std::unexpected(Refus::absent);
  if (!dessous(reel, racine_reelle)) return std::unexpected(Refus::chemin);
  if (!fs::is_regular_file(reel, ec)) return std::unexpected(Refus::absent);
  return reel;
}

}  // namespace ls::demo
