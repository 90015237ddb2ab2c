#include "installation/manifeste.h"

#include <format>
#include <utility>

#include "installation/document.h"
#include "socle/json.h"
#include "socle/taches.h"

namespace ls {
namespace {

Resultat<Entree> lire_entree(const json::Valeur& v) {
  LS_ESSAYER(valeurs, json::champs(v, "Entree", {{"taille"}, {"sha256"}}));
  LS_ESSAYER(taille, json::lire_u64(*valeurs[0]));
  LS_ESSAYER(sha256, json::lire_chaine(*valeurs[1]));
  return Entree{taille, std::move(sha256)};
}

Resultat<Fichiers> lire_fichiers(const json::Valeur& v) {
  const auto* membres = v.objet();
  if (!membres) return echec(std::format("invalid type: {}, expected a map", json::decrire(v)));
  Fichiers fichiers;
  for (const auto& [chemin, valeur] : *membres) {
    LS_ESSAYER(entree, lire_entree(valeur));
    fichiers.insert_or_assign(chemin, std::move(entree));
  }
  return fichiers;
}

}  // namespace

Resultat<Manifeste> analyser_manifeste(std::string_view texte) {
  LS_ESSAYER(document, json::analyser(texte));
  LS_ESSAYER(valeurs, json::champs(document, "Manifeste", {{"build"}, {"fichiers"}}));
  LS_ESSAYER(build, json::lire_chaine(*valeurs[0]));
  LS_ESSAYER(fichiers, lire_fichiers(*valeurs[1]));
  return Manifeste{std::move(build), std::move(fichiers)};
}

Resultat<Manifeste> lire_manifeste(const Etat& etat) {
  // The body is parsed here, on the command task, not on the client's event thread.
  taches::Promesse<Resultat<std::string>> promesse;
  recevoir_document(etat, "manifeste.json", etat.delais.lire_manifeste, kTailleMaxManifeste,
                    [promesse](Resultat<std::string> corps) mutable { promesse.tenir(std::move(corps)); });
  LS_ESSAYER(corps, promesse.attendre());
  return analyser_manifeste(corps);
}

}  // namespace ls
