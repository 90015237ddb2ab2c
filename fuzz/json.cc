// The shared JSON reader and record rules, on any bytes.
#include "commun.h"
#include "socle/encodage.h"
#include "socle/json.h"

namespace {

using namespace ls;

void parcourir(const json::Valeur& v) {
  (void)json::decrire(v);
  (void)json::lire_u64(v);
  (void)json::lire_booleen(v);
  (void)json::champs(v, "Essai", {{"build"}, {"fichiers", false}, {"version", false, "name"}});
  if (const auto* s = v.chaine()) {
    // What the launcher writes (installe.json) must read back as it was.
    auto relu = json::analyser(json::litteral(*s));
    LS_EXIGER(relu && relu->chaine() && *relu->chaine() == *s);
  } else if (const auto* t = v.tableau()) {
    for (const auto& e : *t) parcourir(e);
  } else if (const auto* m = v.objet()) {
    for (const auto& [cle, valeur] : *m) {
      LS_EXIGER(encodage::utf8_valide(cle));
      parcourir(valeur);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto texte = ls::fuzz::texte(octets, taille);
  auto document = json::analyser(texte);
  if (document) parcourir(*document);
  // Any bytes, written as a literal, give valid JSON.
  auto litteral = json::analyser(json::litteral(texte));
  LS_EXIGER(litteral && litteral->chaine());
  if (encodage::utf8_valide(texte)) LS_EXIGER(*litteral->chaine() == texte);
  return 0;
}
