/*
 * Turns JSON text into a Valeur tree and reads records out of it. analyser runs nlohmann's SAX
 * parser with a Constructeur, which keeps the open containers on a stack, hangs a finished value
 * on its parent and stops the parse when the memory budget or the depth limit is passed. champs
 * then maps one node of the tree to a pointer per listed field, and the typed readers take plain
 * values from such nodes, wording their type errors with decrire.
 */
#include "socle/json.h"

#include <nlohmann/json.hpp>

#include <format>

namespace ls::json {
namespace {

// Builds our tree from nlohmann's SAX events, which preserve duplicate members.
class Constructeur : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Constructeur(size_t budget) : budget_(budget) {}

  Valeur racine;
  std::string erreur;

  bool null() override { return poser(Valeur{nullptr}); }
  bool boolean(bool b) override { return poser(Valeur{b}); }
  bool number_integer(number_integer_t n) override { return poser(Valeur{static_cast<int64_t>(n)}); }
  bool number_unsigned(number_unsigned_t n) override { return poser(Valeur{static_cast<uint64_t>(n)}); }
  bool number_float(number_float_t d, const string_t&) override { return poser(Valeur{static_cast<double>(d)}); }
  bool string(string_t& s) override {
    // Charged before the move, because a moved-from string no longer tells its size.
    if (!compter(chaine(s))) return false;
    return poser(Valeur{std::move(s)});
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return ouvrir(Valeur{Membres{}}); }
  bool key(string_t& cle) override {
    if (!compter(chaine(cle))) return false;
    // The name waits in the open object's own stack entry, so the keys of a nested object cannot
    // overwrite it before its value is complete.
    pile_.back().cle = std::move(cle);
    return true;
  }
  bool end_object() override { return fermer(); }
  bool start_array(std::size_t) override { return ouvrir(Valeur{Tableau{}}); }
  bool end_array() override { return fermer(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    erreur = ex.what();
    // nlohmann prefixes its texts with "[json.exception.parse_error.101] "; keep the sentence.
    if (auto p = erreur.find("] "); p != std::string::npos) erreur.erase(0, p + 2);
    return false;
  }

 private:
  // A container still being filled; `cle` is the member name awaiting its value and stays empty
  // for an array.
  struct Ouvert {
    Valeur valeur;
    std::string cle;
  };
  std::vector<Ouvert> pile_;

  // The tree is freed recursively: without a bound, a document of a few
  // megabytes of "[" would overflow the stack when it is destroyed.
  static constexpr std::size_t kProfondeurMax = 128;

  // The tree's memory, counted as it grows: a few bytes of text such as "0,"
  // become a whole value of the tree, so without a budget a document within
  // its size cap could still take tens of times its size.
  size_t budget_;
  size_t utilise_ = 0;

  static size_t chaine(const std::string& s) {
    // With a 32-byte std::string, texts up to 15 bytes cost nothing here and longer ones cost
    // their capacity plus the terminating null.
    return s.size() < sizeof(std::string) / 2 ? 0 : s.capacity() + 1;  // short texts live inside the object
  }
  bool compter(size_t octets) {
    utilise_ += octets;
    if (utilise_ <= budget_) return true;
    erreur = std::format("document JSON trop gros en mémoire (plus de {} octets)", budget_);
    return false;
  }
  template <class V>
  bool ajouter(V& vecteur, typename V::value_type element) {
    // Only growth of the capacity is charged: a push that takes the vector from 4 to 8 slots costs
    // four elements, one that fits in spare room costs nothing.
    size_t avant = vecteur.capacity();
    vecteur.push_back(std::move(element));
    return compter((vecteur.capacity() - avant) * sizeof(typename V::value_type));
  }

  bool ouvrir(Valeur v) {
    // Counts open containers only: 128 may be nested, the next one is refused, and scalars inside
    // the deepest one still pass.
    if (pile_.size() >= kProfondeurMax) {
      erreur = std::format("document JSON trop imbriqué (plus de {} niveaux)", kProfondeurMax);
      return false;
    }
    pile_.push_back(Ouvert{std::move(v), {}});
    return true;
  }

  bool poser(Valeur v) {
    if (pile_.empty()) {
      racine = std::move(v);
      return true;
    }
    auto& haut = pile_.back();
    if (auto* m = std::get_if<Membres>(&haut.valeur.v)) return ajouter(*m, Membre{std::move(haut.cle), std::move(v)});
    return ajouter(std::get<Tableau>(haut.valeur.v), std::move(v));
  }
  bool fermer() {
    // The container leaves the stack before poser runs, so that its parent is on top. For
    // {"a":[1]}, the 1 goes into the array; at its end the array is popped and attached to the
    // object under "a"; at the object's end the stack is empty and the object becomes the root.
    Valeur v = std::move(pile_.back().valeur);
    pile_.pop_back();
    return poser(std::move(v));
  }
};

}  // namespace

// A text of 1000 bytes gets 4 × 1000 + 65536 = 69536 bytes; the fixed part leaves room for short
// texts, whose tree is large next to them.
size_t budget_memoire(size_t taille_texte) { return kMemoireParOctet * taille_texte + kMemoireMinimale; }

Resultat<Valeur> analyser(std::string_view texte) { return analyser(texte, budget_memoire(texte.size())); }

Resultat<Valeur> analyser(std::string_view texte, size_t budget) {
  Constructeur c(budget);
  bool ok = nlohmann::json::sax_parse(texte.begin(), texte.end(), &c, nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  // A handler that returns false ends the parse without a parse_error event, so the budget or
  // depth text it set is still there.
  if (!ok) return echec(c.erreur.empty() ? std::string("document JSON invalide") : c.erreur);
  return std::move(c.racine);
}

std::string decrire(const Valeur& v) {
  struct Visiteur {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return std::format("boolean `{}`", b); }
    std::string operator()(int64_t n) const { return std::format("integer `{}`", n); }
    std::string operator()(uint64_t n) const { return std::format("integer `{}`", n); }
    std::string operator()(double d) const { return std::format("floating point `{}`", d); }
    std::string operator()(const std::string& s) const { return std::format("string {}", litteral(s)); }
    std::string operator()(const Tableau&) const { return "sequence"; }
    std::string operator()(const Membres&) const { return "map"; }
  };
  return std::visit(Visiteur{}, v.v);
}

Resultat<std::vector<const Valeur*>> champs(const Valeur& v, std::string_view nom, std::initializer_list<Champ> liste) {
  // The pointers lead into `v`, which must outlive them and stay unmodified.
  std::vector<const Valeur*> sortie(liste.size(), nullptr);
  if (const auto* t = v.tableau()) {
    size_t requis = 0;
    for (const auto& c : liste) requis += c.requis ? 1 : 0;
    // The array form goes by position: with three fields of which two are required, two or three
    // elements pass and the third pointer may stay null. Optional fields must therefore be listed
    // last, or a short array would leave a required one null.
    if (t->size() < requis || t->size() > liste.size()) {
      return echec(std::format("invalid length {}, expected struct {} with {} elements", t->size(), nom, liste.size()));
    }
    for (size_t i = 0; i < t->size(); ++i) sortie[i] = &(*t)[i];
    return sortie;
  }
  const auto* membres = v.objet();
  if (!membres) return echec(std::format("invalid type: {}, expected struct {}", decrire(v), nom));
  for (const auto& [cle, valeur] : *membres) {
    size_t i = 0;
    for (const auto& c : liste) {
      // Without the test for an empty alias, a member named "" would match a field that has none.
      // A name and its alias share one slot, so giving both counts as a duplicate.
      if (cle == c.nom || (!c.alias.empty() && cle == c.alias)) {
        if (sortie[i]) return echec(std::format("duplicate field `{}`", c.nom));
        sortie[i] = &valeur;
        break;
      }
      ++i;
    }
  }
  size_t i = 0;
  for (const auto& c : liste) {
    // A member whose value is JSON null counts as present, since its pointer is set; rejecting the
    // null is left to the typed read.
    if (c.requis && !sortie[i]) return echec(std::format("missing field `{}`", c.nom));
    ++i;
  }
  return sortie;
}

Resultat<std::string> lire_chaine(const Valeur& v) {
  if (const auto* s = v.chaine()) return *s;
  return echec(std::format("invalid type: {}, expected a string", decrire(v)));
}

Resultat<uint64_t> lire_u64(const Valeur& v) {
  if (const auto* n = std::get_if<uint64_t>(&v.v)) return *n;
  // The parser uses int64_t for negative integers only, so -5 has the right type but is out of
  // range ("invalid value"), while 1.5 falls through to "invalid type".
  if (const auto* n = std::get_if<int64_t>(&v.v)) {
    return echec(std::format("invalid value: integer `{}`, expected u64", *n));
  }
  return echec(std::format("invalid type: {}, expected u64", decrire(v)));
}

Resultat<bool> lire_booleen(const Valeur& v) {
  if (const auto* b = std::get_if<bool>(&v.v)) return *b;
  return echec(std::format("invalid type: {}, expected a boolean", decrire(v)));
}

std::string litteral(std::string_view texte) {
  // nlohmann's default handler throws on invalid UTF-8, which `replace` avoids, so error texts can
  // quote any input. The result stays on one line, with non-ASCII characters unescaped.
  return nlohmann::json(std::string(texte)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ls::json
