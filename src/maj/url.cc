/*
 * Turns an address into one normalised string plus its lower-case scheme, or an error that quotes
 * the cleaned input. lire_url works on a shrinking view: each stage cuts its part off the front
 * (scheme, authority, path, query, fragment) and appends to the result, so the stages depend on
 * their order. Schemes outside a fixed list stop after the first stage, with no host required. The
 * host goes through lire_hote, which refuses bad characters, while the other text goes through
 * encoder, which escapes them.
 */
#include "maj/url.h"

#include <algorithm>
#include <charconv>
#include <format>

namespace ls::maj {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool est_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool est_chiffre(char c) { return c >= '0' && c <= '9'; }
char minuscule(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool speciale(std::string_view schema) {
  return schema == "http" || schema == "https" || schema == "ws" || schema == "wss" || schema == "ftp";
}

// An empty result means no default; it cannot match a written port, which has at least one digit.
std::string_view port_par_defaut(std::string_view schema) {
  if (schema == "http" || schema == "ws") return "80";
  if (schema == "https" || schema == "wss") return "443";
  if (schema == "ftp") return "21";
  return {};
}

// The browser's encode sets: controls, space and non-ASCII bytes always,
// plus the characters of `autres`.
void encoder(std::string& sortie, std::string_view partie, std::string_view autres) {
  for (char c : partie) {
    auto u = static_cast<unsigned char>(c);
    // "%" is in none of the sets passed here, so an existing "%20" stays as it is instead of
    // becoming "%2520".
    if (u <= 0x20 || u >= 0x7F || autres.find(c) != std::string_view::npos) {
      sortie.push_back('%');
      // High half first: "{" is 0x7B, which gives "%7B".
      sortie.push_back(kHex[u >> 4]);
      sortie.push_back(kHex[u & 15]);
    } else {
      sortie.push_back(c);
    }
  }
}

Resultat<std::string> lire_hote(std::string_view hote, std::string_view url) {
  if (hote.empty()) return echec(std::format("hôte vide dans l'adresse « {} »", url));
  if (hote.front() == '[') {
    // The size test refuses "[]", which has brackets but no address between them.
    if (hote.back() != ']' || hote.size() < 3) return echec(std::format("adresse IPv6 invalide dans « {} »", url));
    for (char c : hote.substr(1, hote.size() - 2)) {
      if (!(est_chiffre(c) || (minuscule(c) >= 'a' && minuscule(c) <= 'f') || c == ':' || c == '.')) {
        return echec(std::format("adresse IPv6 invalide dans « {} »", url));
      }
    }
  }
  std::string sortie;
  for (char c : hote) {
    auto u = static_cast<unsigned char>(c);
    // Colons and brackets pass only in a bracketed host, whose inside was already limited to hex
    // digits, ":" and "." above.
    if (u <= 0x20 || u >= 0x7F || std::string_view("#%/<>?@\\^|").find(c) != std::string_view::npos ||
        ((c == '[' || c == ']' || c == ':') && hote.front() != '[')) {
      return echec(std::format("caractère interdit dans l'hôte de l'adresse « {} »", url));
    }
    sortie.push_back(minuscule(c));
  }
  return sortie;
}

}  // namespace

Resultat<Url> lire_url(std::string_view brut) {
  // Surrounding spaces and controls are dropped, and tabs and line breaks
  // anywhere, as a browser does with a pasted address.
  std::string texte;
  for (char c : brut) {
    if (c != '\t' && c != '\n' && c != '\r') texte.push_back(c);
  }
  auto blanc = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!texte.empty() && blanc(texte.back())) texte.pop_back();
  std::string_view reste(texte);
  while (!reste.empty() && blanc(reste.front())) reste.remove_prefix(1);
  // Keeps the whole cleaned address for the error messages while `reste` shrinks.
  const std::string_view url = reste;

  size_t deux_points = reste.find(':');
  // The order of these tests matters: front() needs a non-empty view, and the range end needs a
  // colon that was found.
  if (url.empty() || !est_alpha(url.front()) || deux_points == std::string_view::npos ||
      !std::all_of(url.begin(), url.begin() + static_cast<long>(deux_points),
                   [](char c) { return est_alpha(c) || est_chiffre(c) || c == '+' || c == '-' || c == '.'; })) {
    return echec(std::format("adresse relative sans base : « {} »", url));
  }
  Url r;
  for (char c : url.substr(0, deux_points)) r.schema.push_back(minuscule(c));
  reste.remove_prefix(deux_points + 1);
  r.texte = r.schema + ":";

  if (!speciale(r.schema)) {
    // Only controls, spaces and non-ASCII bytes are escaped here; "mailto:a b" becomes
    // "mailto:a%20b".
    encoder(r.texte, reste, "");
    return r;
  }
  if (!reste.starts_with("//")) return echec(std::format("hôte absent dans l'adresse « {} »", url));
  reste.remove_prefix(2);
  size_t fin_autorite = reste.find_first_of("/?#");
  std::string_view autorite = reste.substr(0, fin_autorite);
  reste.remove_prefix(fin_autorite == std::string_view::npos ? reste.size() : fin_autorite);

  std::string_view identite;
  // The last "@" separates the identity from the host, so "u@v@h" gives the host "h".
  if (size_t arobase = autorite.rfind('@'); arobase != std::string_view::npos) {
    identite = autorite.substr(0, arobase);
    autorite.remove_prefix(arobase + 1);
  }
  std::string_view hote = autorite, port;
  // For a bracketed host the port search starts at "]", so the colons in "[::1]:8080" are not
  // taken for the port separator.
  size_t fin_hote = autorite.starts_with('[') ? autorite.find(']') : 0;
  if (fin_hote == std::string_view::npos) return echec(std::format("adresse IPv6 invalide dans « {} »", url));
  if (size_t p = autorite.find(':', fin_hote); p != std::string_view::npos) {
    hote = autorite.substr(0, p);
    port = autorite.substr(p + 1);
  }
  LS_ESSAYER(hote_normal, lire_hote(hote, url));
  std::string port_normal;
  // A colon with nothing after it is accepted and dropped: "h:" becomes "h".
  if (!port.empty()) {
    unsigned valeur = 0;
    auto [fin, ec] = std::from_chars(port.data(), port.data() + port.size(), valeur);
    // The end pointer must reach the end of the text, otherwise "80a" would be read as 80.
    if (ec != std::errc() || fin != port.data() + port.size() || valeur > 65535) {
      return echec(std::format("numéro de port invalide dans l'adresse « {} »", url));
    }
    // Rewriting the number drops leading zeros before the comparison: "0443" under https becomes
    // "443" and disappears.
    port_normal = std::to_string(valeur);
    if (port_normal == port_par_defaut(r.schema)) port_normal.clear();
  }
  r.texte += "//";
  if (!identite.empty()) {
    encoder(r.texte, identite, "\"#<>?`{}/[\\]^|");
    r.texte += "@";
  }
  r.texte += hote_normal;
  if (!port_normal.empty()) r.texte += ":" + port_normal;

  size_t debut_requete = reste.find_first_of("?#");
  std::string_view chemin = reste.substr(0, debut_requete);
  reste.remove_prefix(debut_requete == std::string_view::npos ? reste.size() : debut_requete);
  if (chemin.empty()) chemin = "/";
  encoder(r.texte, chemin, "\"#<>?`{}");
  if (reste.starts_with('?')) {
    size_t diese = reste.find('#');
    r.texte += "?";
    // `reste` still starts with "?", hence the minus one: in "?a=1#x" the "#" is at 4, and 3
    // characters from 1 give "a=1".
    encoder(r.texte, reste.substr(1, diese == std::string_view::npos ? diese : diese - 1), "\"#<>'");
    reste.remove_prefix(diese == std::string_view::npos ? reste.size() : diese);
  }
  if (reste.starts_with('#')) {
    r.texte += "#";
    encoder(r.texte, reste.substr(1), "\"<>`");
  }
  return r;
}

}  // namespace ls::maj
