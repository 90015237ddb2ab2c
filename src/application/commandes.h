// The page commands `infos`, `maj_lanceur` and `maj_jeu`: names compared
// exactly, results as JSON, failures as a JSON string, except `maj_jeu`'s,
// which carry their kind: {"genre":"injoignable"|"autre","texte":…}.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "installation/maj_jeu.h"
#include "etat/coquille.h"
#include "etat/etat.h"
#include "etat/evenements.h"

namespace ls {

struct ContexteCommandes {
  std::shared_ptr<Coquille> coquille;
  // The managed state; null until the start-up hook has placed it.
  std::function<std::shared_ptr<Etat>()> etat;
  std::string version;  // the launcher's own version
  // Bodies of the update commands, run as tasks. `maj_lanceur` succeeds with
  // nothing (null for the page) or never returns (restart).
  std::function<Resultat<void>(Coquille&)> maj_lanceur;
  std::function<std::expected<std::string, EchecMajJeu>(const Etat&, const std::function<void(const ProgressionJeu&)>&)>
      maj_jeu;
};

inline constexpr std::string_view kUrlJeu = "jeu://localhost/index.html";

// The `Infos` object, compact, members in order.
std::string infos_json(std::string_view version, std::string_view serveur);

// The page's value for a failed `maj_jeu`.
std::string echec_json(const EchecMajJeu& echec);

// Dispatches one command. False for an unknown name (the shell rejects it with
// "Command {} not found"); otherwise the resolver is called once, later for
// the update commands.
bool traiter_commande(const ContexteCommandes& contexte, const std::string& nom, Resolveur resolveur);

}  // namespace ls
