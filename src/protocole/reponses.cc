#include "protocole/reponses.h"

#include <format>

namespace ls::protocole {

namespace {

// A script string literal: backslash, double quote and every control
// character (C0, DEL and C1) escaped, everything else kept as it is.
std::string litteral_script(std::string_view texte) {
  std::string sortie = "\"";
  for (size_t i = 0; i < texte.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(texte[i]);
    if (c == '\\' || c == '"') {
      sortie.push_back('\\');
      sortie.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      sortie += std::format("\\u{:04x}", c);
    } else if (c == 0xC2 && i + 1 < texte.size() && static_cast<unsigned char>(texte[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(texte[i + 1]) <= 0x9F) {
      sortie += std::format("\\u{:04x}", static_cast<unsigned char>(texte[++i]));
    } else {
      sortie.push_back(static_cast<char>(c));
    }
  }
  sortie.push_back('"');
  return sortie;
}

}  // namespace

ReponseJeu reponse_simple(int statut, std::string type, std::string corps) {
  ReponseJeu r;
  r.statut = statut;
  r.entetes = {{"Content-Type", std::move(type)}, {"Cache-Control", "no-store"}};
  r.corps = std::move(corps);
  return r;
}

std::string texte_retour_lanceur(std::string_view page_lanceur) {
  const std::string cible = std::string(page_lanceur) + "?maj=1";
  // The refresh covers a page whose scripts do not run; location.replace keeps
  // the game's address out of the history so that "back" cannot return to it.
  std::string page = "<!doctype html><meta charset=utf-8><meta http-equiv=refresh content=\"0;url=";
  page += cible;
  page += "\"><body style=\"background:#241c16\"><script>location.replace(";
  page += litteral_script(cible);
  page += ")</script>";
  return page;
}

ReponseJeu page_retour_lanceur(std::string_view page_lanceur) {
  return reponse_simple(200, "text/html; charset=utf-8", texte_retour_lanceur(page_lanceur));
}

}  // namespace ls::protocole
