// manifeste.json as the game server sends it, and its paths through the path rule.
#include <utility>

#include "commun.h"
#include "installation/chemin_sur.h"
#include "installation/manifeste.h"
#include "socle/encodage.h"
#include "socle/json.h"

namespace {

using namespace ls;

// The manifest read the plain way, from the whole document tree: the reader
// must agree with it whenever it succeeds, however the reader itself parses.
Resultat<Manifeste> reference(std::string_view texte) {
  LS_ESSAYER(document, json::analyser(texte));
  LS_ESSAYER(racine, json::champs(document, "Manifeste", {{"build"}, {"fichiers"}}));
  LS_ESSAYER(build, json::lire_chaine(*racine[0]));
  const auto* membres = racine[1]->objet();
  if (!membres) return echec("fichiers n'est pas un objet");
  Manifeste m{std::move(build), {}};
  for (const auto& [chemin, valeur] : *membres) {
    LS_ESSAYER(entree, json::champs(valeur, "Entree", {{"taille"}, {"sha256"}}));
    LS_ESSAYER(taille, json::lire_u64(*entree[0]));
    LS_ESSAYER(sha256, json::lire_chaine(*entree[1]));
    m.fichiers.insert_or_assign(chemin, Entree{taille, std::move(sha256)});
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto texte = ls::fuzz::texte(octets, taille);
  auto manifeste = analyser_manifeste(texte);
  if (auto attendu = reference(texte)) {
    LS_EXIGER(manifeste);
    LS_EXIGER(manifeste->build == attendu->build);
    LS_EXIGER(manifeste->fichiers.size() == attendu->fichiers.size());
    for (auto a = manifeste->fichiers.begin(), b = attendu->fichiers.begin(); a != manifeste->fichiers.end();
         ++a, ++b) {
      LS_EXIGER(a->first == b->first && a->second.taille == b->second.taille && a->second.sha256 == b->second.sha256);
    }
  }
  if (!manifeste) return 0;
  LS_EXIGER(encodage::utf8_valide(manifeste->build));
  for (const auto& [chemin, entree] : manifeste->fichiers) {
    LS_EXIGER(encodage::utf8_valide(chemin));
    if (auto sur = chemin_sur("/racine/fichiers", chemin)) {
      LS_EXIGER(sur->string().starts_with("/racine/fichiers/"));
    }
  }
  return 0;
}
