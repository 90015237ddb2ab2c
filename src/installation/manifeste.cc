#include "installation/manifeste.h"

#include <format>
#include <utility>

#include "installation/document.h"
#include "socle/json.h"
#include "socle/taches.h"

namespace ls {
namespace {

Resultat<Delta> lire_delta(const json::Valeur& v) {
  LS_ESSAYER(valeurs,
             json::champs(v, "Delta", {{"base"}, {"tailleBase"}, {"depuis"}, {"chemin"}, {"taille"}, {"sha256"}}));
  Delta d;
  LS_ESSAYER(base, json::lire_chaine(*valeurs[0]));
  LS_ESSAYER(taille_base, json::lire_u64(*valeurs[1]));
  LS_ESSAYER(depuis, json::lire_chaine(*valeurs[2]));
  LS_ESSAYER(chemin, json::lire_chaine(*valeurs[3]));
  LS_ESSAYER(taille, json::lire_u64(*valeurs[4]));
  LS_ESSAYER(sha256, json::lire_chaine(*valeurs[5]));
  return Delta{std::move(base), taille_base, std::move(depuis), std::move(chemin), taille, std::move(sha256)};
}

// The member `deltas` of an entry object, read apart from the record rules:
// the entry is accepted or refused exactly as by a launcher that does not
// know it, and a list that is absent, given twice or unreadable means no patch.
std::vector<Delta> lire_deltas(const json::Valeur& v) {
  const auto* membres = v.objet();
  if (!membres) return {};
  const json::Valeur* liste = nullptr;
  for (const auto& [nom, valeur] : *membres) {
    if (nom != "deltas") continue;
    if (liste) return {};
    liste = &valeur;
  }
  const auto* tableau = liste ? liste->tableau() : nullptr;
  if (!tableau) return {};
  std::vector<Delta> deltas;
  for (const auto& element : *tableau) {
    auto d = lire_delta(element);
    if (!d) return {};
    deltas.push_back(std::move(*d));
  }
  return deltas;
}

Resultat<Entree> lire_entree(const json::Valeur& v) {
  LS_ESSAYER(valeurs, json::champs(v, "Entree", {{"taille"}, {"sha256"}}));
  LS_ESSAYER(taille, json::lire_u64(*valeurs[0]));
  LS_ESSAYER(sha256, json::lire_chaine(*valeurs[1]));
  return Entree{taille, std::move(sha256), lire_deltas(v)};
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
