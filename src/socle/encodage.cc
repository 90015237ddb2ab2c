/*
 * Converts bytes to and from their text forms, with no state kept between calls. Both UTF-8
 * functions walk the input through `sequence`, which judges one character at a time: one replaces
 * what is invalid and goes on, the other stops there.
 */
#include "socle/encodage.h"

namespace ls::encodage {

namespace {
constexpr char kHexMaj[] = "0123456789ABCDEF";
constexpr char kHexMin[] = "0123456789abcdef";

int valeur_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid;
// `maximal` receives the length of the maximal invalid subpart to replace.
size_t sequence(std::string_view s, size_t i, size_t& maximal) {
  auto octet = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = octet(i);
  maximal = 1;
  if (c < 0x80) return 1;
  size_t n;
  // Range allowed for the second byte only. The lead bytes below narrow it: E0 and F0 to refuse
  // overlong forms, ED to refuse surrogates, F4 to stay within U+10FFFF.
  unsigned char bas = 0x80, haut = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) bas = 0xA0;
    if (c == 0xED) haut = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) bas = 0x90;
    if (c == 0xF4) haut = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char d = octet(i + k);
    unsigned char b = k == 1 ? bas : 0x80, h = k == 1 ? haut : 0xBF;
    if (d < b || d > h) return 0;
    // Counts the bytes accepted so far. For E2 82 41, 82 passes and 41 fails, so `maximal` is 2:
    // one U+FFFD replaces E2 82, and 41 is then read afresh.
    maximal = k + 1;
  }
  return n;
}
}  // namespace

std::string pourcent(std::string_view octets, std::string_view garder) {
  std::string sortie;
  sortie.reserve(octets.size());
  for (char c : octets) {
    unsigned char u = static_cast<unsigned char>(c);
    bool libre = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || garder.find(c) != std::string_view::npos;
    if (libre) {
      sortie.push_back(c);
    } else {
      sortie.push_back('%');
      sortie.push_back(kHexMaj[u >> 4]);
      sortie.push_back(kHexMaj[u & 15]);
    }
  }
  return sortie;
}

std::string depourcent(std::string_view texte) {
  std::string sortie;
  sortie.reserve(texte.size());
  for (size_t i = 0; i < texte.size(); ++i) {
    // Both digits must be present: a final "%4" is copied as it stands.
    if (texte[i] == '%' && i + 2 < texte.size()) {
      int h = valeur_hex(texte[i + 1]), l = valeur_hex(texte[i + 2]);
      if (h >= 0 && l >= 0) {
        sortie.push_back(static_cast<char>(h * 16 + l));
        // With the loop's own step this skips all three characters, so decoded output is not
        // decoded again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    sortie.push_back(texte[i]);
  }
  return sortie;
}

std::string utf8_lossy(std::string_view octets) {
  std::string sortie;
  sortie.reserve(octets.size());
  size_t i = 0;
  while (i < octets.size()) {
    size_t maximal;
    size_t n = sequence(octets, i, maximal);
    if (n) {
      sortie.append(octets.substr(i, n));
      i += n;
    } else {
      sortie.append("\xEF\xBF\xBD");
      // `maximal` is at least 1, so the loop moves forward even on a stray byte.
      i += maximal;
    }
  }
  return sortie;
}

bool utf8_valide(std::string_view octets) {
  size_t i = 0;
  while (i < octets.size()) {
    size_t maximal;
    size_t n = sequence(octets, i, maximal);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string hex(const unsigned char* octets, size_t n) {
  std::string sortie(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    sortie[2 * i] = kHexMin[octets[i] >> 4];
    sortie[2 * i + 1] = kHexMin[octets[i] & 15];
  }
  return sortie;
}

std::optional<uint64_t> decimal_u64(std::string_view texte) {
  if (!texte.empty() && texte.front() == '+') texte.remove_prefix(1);
  if (texte.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : texte) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t chiffre = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With n =
    // 1844674407370955161, a digit 5 gives exactly UINT64_MAX and passes; for a digit 6 the limit
    // drops to 1844674407370955160 and the number is refused.
    if (n > (UINT64_MAX - chiffre) / 10) return std::nullopt;
    n = n * 10 + chiffre;
  }
  return n;
}

}  // namespace ls::encodage
