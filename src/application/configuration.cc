/*
 * Turns the embedded JSON text into a Configuration, going from the root object to its single
 * window and then to the updater's section. The first step that fails ends the reading with its
 * error, so a caller never receives a half-filled result. Fields are picked by index from what
 * json::champs returns, so each name list and the indexes below it must change together.
 */
#include "application/configuration.h"

#include <format>

namespace ls {
namespace {

// The bound is checked before the cast, so the value always fits an int; 0 and 100000 both pass.
Resultat<int> entier(const json::Valeur& v) {
  LS_ESSAYER(n, json::lire_u64(v));
  if (n > 100000) return echec(std::format("invalid value: integer `{}`, expected a window size", n));
  return static_cast<int>(n);
}

// "#rrggbb" or "#rrggbbaa".
Resultat<uint32_t> couleur(const std::string& texte) {
  if ((texte.size() != 7 && texte.size() != 9) || texte[0] != '#') {
    return echec(std::format("invalid value: string {}, expected a colour #rrggbb", json::litteral(texte)));
  }
  uint32_t v = 0;
  // Each digit shifts the value by four bits. The length check above allows at most eight digits,
  // which fill the 32 bits exactly.
  for (size_t i = 1; i < texte.size(); ++i) {
    char c = texte[i];
    int h = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (h < 0) return echec(std::format("invalid value: string {}, expected a colour #rrggbb", json::litteral(texte)));
    v = v * 16 + static_cast<uint32_t>(h);
  }
  // Six digits get an opaque alpha: "#102030" gives 0x102030, then 0x102030ff. With eight, the
  // last two are already the alpha.
  return texte.size() == 7 ? (v << 8) | 0xff : v;
}

}  // namespace

Resultat<Configuration> lire_configuration(std::string_view texte) {
  LS_ESSAYER(doc, json::analyser(texte));
  LS_ESSAYER(
      racine,
      json::champs(
          doc, "Configuration",
          {{"productName"}, {"version"}, {"identifier"}, {"description"}, {"packageName"}, {"app"}, {"plugins"}}));
  Configuration c;
  LS_ESSAYER(produit, json::lire_chaine(*racine[0]));
  LS_ESSAYER(version, json::lire_chaine(*racine[1]));
  LS_ESSAYER(identifiant, json::lire_chaine(*racine[2]));
  LS_ESSAYER(description, json::lire_chaine(*racine[3]));
  LS_ESSAYER(paquet, json::lire_chaine(*racine[4]));
  c.produit = produit;
  c.version = version;
  c.identifiant = identifiant;
  c.description = description;
  c.paquet = paquet;

  LS_ESSAYER(app, json::champs(*racine[5], "App", {{"windows"}}));
  const auto* fenetres = app[0]->tableau();
  // The null test must come first, and the size test is what makes element 0 below valid.
  if (!fenetres || fenetres->size() != 1) return echec("exactly one window is expected in `windows`");
  LS_ESSAYER(
      f, json::champs(
             (*fenetres)[0], "Window",
             {{"label"}, {"url"}, {"title"}, {"width"}, {"height"}, {"minWidth"}, {"minHeight"}, {"backgroundColor"}}));
  LS_ESSAYER(label, json::lire_chaine(*f[0]));
  LS_ESSAYER(page, json::lire_chaine(*f[1]));
  LS_ESSAYER(titre, json::lire_chaine(*f[2]));
  LS_ESSAYER(largeur, entier(*f[3]));
  LS_ESSAYER(hauteur, entier(*f[4]));
  LS_ESSAYER(largeur_min, entier(*f[5]));
  LS_ESSAYER(hauteur_min, entier(*f[6]));
  LS_ESSAYER(fond_texte, json::lire_chaine(*f[7]));
  LS_ESSAYER(fond, couleur(fond_texte));
  // Filled by position, in the order Fenetre declares its members: two swapped sizes would still
  // compile.
  c.fenetre = {label, page, titre, largeur, hauteur, largeur_min, hauteur_min, fond};

  LS_ESSAYER(plugins, json::champs(*racine[6], "Plugins", {{"updater"}}));
  // Copied, since `doc` ends with this function.
  c.maj = *plugins[0];
  return c;
}

}  // namespace ls
