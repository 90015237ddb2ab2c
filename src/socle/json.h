// JSON reading rules shared by every record the launcher reads.
//
// Records are read from a document tree that keeps every member in order,
// duplicates included, so that each record decides what a repeated member
// means: a repeated listed member is an error ("duplicate field `build`"),
// while a map such as the manifest's `fichiers` lets the later entry win.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "socle/erreur.h"

namespace ls::json {

struct Valeur;
struct Membre;
using Tableau = std::vector<Valeur>;
// A named pair rather than std::pair: clang cannot settle std::pair's
// constructor constraints on a type that holds a vector of itself.
using Membres = std::vector<Membre>;

struct Valeur {
  // Non-negative integers that fit in 64 bits are `uint64_t`; other integers
  // `int64_t`; fractions, exponents and overflowing integers `double`.
  std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Tableau, Membres> v;

  bool est_nul() const { return std::holds_alternative<std::nullptr_t>(v); }
  const std::string* chaine() const { return std::get_if<std::string>(&v); }
  const Membres* objet() const { return std::get_if<Membres>(&v); }
  const Tableau* tableau() const { return std::get_if<Tableau>(&v); }
};

struct Membre {
  std::string first;  // the member's name
  Valeur second;
};

// Parses one JSON value; nothing but white space may follow it. The tree may
// take at most `budget` bytes of memory (strings and the values' storage), else
// the document is refused: by default a few times the text, which real
// documents stay well under (a manifest's tree takes about twice its text),
// while an array of small numbers would take twenty times and more.
inline constexpr size_t kMemoireParOctet = 4;
inline constexpr size_t kMemoireMinimale = size_t{64} << 10;
size_t budget_memoire(size_t taille_texte);
Resultat<Valeur> analyser(std::string_view texte);
Resultat<Valeur> analyser(std::string_view texte, size_t budget);

// One member of a record, in declared order.
struct Champ {
  std::string_view nom;
  bool requis = true;
  std::string_view alias = {};  // another accepted name for the same member
};

// Applies the record rules to `v`: an object whose members come in any order
// (unknown ones ignored, listed ones required unless optional, none twice),
// or an array holding the values in declared order. Gives one pointer per
// champ, null for an absent optional member. `nom` names the record in errors.
Resultat<std::vector<const Valeur*>> champs(const Valeur& v, std::string_view nom, std::initializer_list<Champ> liste);

// Typed reads with the reader's error texts ("invalid type: …, expected …").
Resultat<std::string> lire_chaine(const Valeur& v);
Resultat<uint64_t> lire_u64(const Valeur& v);
Resultat<bool> lire_booleen(const Valeur& v);

// Short description of a value for error texts: "integer `5`", "a string", …
std::string decrire(const Valeur& v);

// A JSON string literal (quotes, escapes; invalid UTF-8 replaced by U+FFFD).
std::string litteral(std::string_view texte);

}  // namespace ls::json
