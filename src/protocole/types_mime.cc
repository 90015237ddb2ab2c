/*
 * Chooses a Content-Type from a file's name alone, without opening the file. The extension is
 * lowercased, looked up in a sorted table, and completed with a charset for textual types.
 */
#include "protocole/types_mime.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "socle/encodage.h"

namespace ls::protocole {

namespace {

constexpr std::string_view kInconnu = "application/octet-stream";

// The text after the last "." of the name; a name that only starts with a
// dot (".cache") is a hidden file, not an extension.
std::string_view extension(std::string_view nom) {
  size_t point = nom.rfind('.');
  if (point == std::string_view::npos || point == 0) return {};
  return nom.substr(point + 1);
}

std::string minuscules(std::string_view texte) {
  std::string sortie(texte);
  for (char& c : sortie) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return sortie;
}

bool avec_charset(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" || type == "application/javascript";
}

}  // namespace

std::string type_contenu(const std::filesystem::path& chemin) {
  // `ext` is a view into this string, which therefore has to stay alive as long as `ext` is used.
  const std::string nom = chemin.filename().string();
  std::string_view ext = extension(nom);
  if (ext.empty() || !encodage::utf8_valide(ext)) return std::string(kInconnu);

  const std::string cle = minuscules(ext);
  const auto* debut = detail::kTableMime;
  const auto* fin = detail::kTableMime + detail::kTailleTableMime;
  // The binary search relies on the table being in byte order with lowercase keys. It yields the
  // first entry not less than `cle`, which may be a different extension or the end, hence the
  // check that follows.
  const auto* trouve = std::lower_bound(debut, fin, cle, [](const detail::EntreeMime& e, const std::string& c) {
    return std::string_view(e.extension) < c;
  });
  if (trouve == fin || std::string_view(trouve->extension) != cle) return std::string(kInconnu);

  std::string type = trouve->type;
  // Table types must carry no parameters, or a text type would end up with two charsets.
  if (avec_charset(type)) type += "; charset=utf-8";
  return type;
}

}  // namespace ls::protocole
