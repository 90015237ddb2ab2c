#include "protocole/plage.h"

#include "socle/encodage.h"

namespace ls::protocole {

namespace {

bool est_blanc(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Every Unicode white space character is at most three bytes long in UTF-8,
// so only sequences of one to three bytes need decoding; anything else is U+FFFD.
char32_t decoder(std::string_view s) {
  auto o = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1 && o(0) < 0x80) return o(0);
  if (s.size() == 2 && (o(0) & 0xE0) == 0xC0 && (o(1) & 0xC0) == 0x80) {
    return static_cast<char32_t>(((o(0) & 0x1F) << 6) | (o(1) & 0x3F));
  }
  if (s.size() == 3 && (o(0) & 0xF0) == 0xE0 && (o(1) & 0xC0) == 0x80 && (o(2) & 0xC0) == 0x80) {
    return static_cast<char32_t>(((o(0) & 0x0F) << 12) | ((o(1) & 0x3F) << 6) | (o(2) & 0x3F));
  }
  return 0xFFFD;
}

// Length of the white space character that starts the text, or 0.
size_t blanc_au_debut(std::string_view t) {
  for (size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    if (est_blanc(decoder(t.substr(0, n)))) return n;
  }
  return 0;
}

// Length of the white space character that ends the text, or 0.
size_t blanc_a_la_fin(std::string_view t) {
  for (size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    if (est_blanc(decoder(t.substr(t.size() - n)))) return n;
  }
  return 0;
}

}  // namespace

std::string_view sans_blancs(std::string_view texte) {
  while (size_t n = blanc_au_debut(texte)) texte.remove_prefix(n);
  while (size_t n = blanc_a_la_fin(texte)) texte.remove_suffix(n);
  return texte;
}

std::optional<std::pair<uint64_t, uint64_t>> plage_octets(std::string_view valeur, uint64_t taille) {
  constexpr std::string_view kPrefixe = "bytes=";
  if (taille == 0 || !valeur.starts_with(kPrefixe)) return std::nullopt;
  valeur.remove_prefix(kPrefixe.size());
  valeur = sans_blancs(valeur.substr(0, valeur.find(',')));

  size_t tiret = valeur.find('-');
  if (tiret == std::string_view::npos) return std::nullopt;
  std::string_view avant = valeur.substr(0, tiret);
  std::string_view apres = valeur.substr(tiret + 1);

  uint64_t premier, dernier;
  if (avant.empty()) {
    // A suffix: the last N bytes, or the whole file when N is larger.
    auto n = encodage::decimal_u64(apres);
    if (!n) return std::nullopt;
    premier = *n > taille ? 0 : taille - *n;
    dernier = taille - 1;
  } else {
    auto debut = encodage::decimal_u64(avant);
    if (!debut) return std::nullopt;
    premier = *debut;
    if (apres.empty()) {
      dernier = taille - 1;
    } else {
      auto fin = encodage::decimal_u64(apres);
      if (!fin) return std::nullopt;
      dernier = *fin < taille - 1 ? *fin : taille - 1;
    }
  }
  if (premier > dernier) return std::nullopt;
  return std::pair{premier, dernier};
}

}  // namespace ls::protocole
