// The manifest path rule, against a plain restatement of what it must accept.
#include <filesystem>
#include <string>

#include "commun.h"
#include "installation/chemin_sur.h"

namespace {

// Relative, "/"-separated, pieces neither empty nor "." nor "..", and no
// byte that another system or the C library reads otherwise ("\", ":", NUL).
bool acceptable(std::string_view chemin) {
  if (chemin.empty()) return false;
  for (char c : chemin) {
    if (c == '\\' || c == ':' || c == '\0') return false;
  }
  size_t debut = 0;
  while (true) {
    size_t fin = chemin.find('/', debut);
    auto piece = chemin.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (fin == std::string_view::npos) return true;
    debut = fin + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto chemin = ls::fuzz::texte(octets, taille);
  const std::filesystem::path base = "/racine/fichiers";
  auto sur = ls::chemin_sur(base, chemin);
  LS_EXIGER(sur.has_value() == acceptable(chemin));
  if (sur) {
    // The path is the base and the pieces, nothing moved, dropped or added.
    LS_EXIGER(sur->string() == base.string() + "/" + std::string(chemin));
    LS_EXIGER(sur->lexically_normal() == *sur);
    LS_EXIGER(sur->lexically_relative(base).string() == chemin);
  }
  return 0;
}
