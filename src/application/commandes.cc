/*
 * Settles the page's three commands by exact name and turns their results into JSON. `infos` is
 * answered before traiter_commande returns, while the two update commands are handed to tasks that
 * call the resolver later. The bodies of those updates come from the context as functions, so the
 * code here decides only when they run and how their outcome reaches the page.
 */
#include "application/commandes.h"

#include <format>

#include "socle/json.h"
#include "socle/taches.h"

namespace ls {
namespace {

void rejeter_sans_etat(const std::string& nom, const Resolveur& resolveur) {
  resolveur(Reglement::Rejetee,
            json::litteral(std::format(
                "state not managed for field `etat` on command `{}`. You must call `.manage()` before using "
                "this command",
                nom)));
}

}  // namespace

std::string infos_json(std::string_view version, std::string_view serveur) {
  // Doubled braces are std::format's escape for literal ones; json::litteral supplies the quotes,
  // so the pattern has none around its values.
  return std::format(R"({{"versionLanceur":{},"serveur":{},"urlJeu":{}}})", json::litteral(version),
                     json::litteral(serveur), json::litteral(kUrlJeu));
}

std::string echec_json(const EchecMajJeu& echec) {
  // Kinds other than `injoignable` fall into "autre", a new enumerator included.
  const std::string_view genre = echec.genre == GenreEchec::injoignable ? "injoignable" : "autre";
  return std::format(R"({{"genre":{},"texte":{}}})", json::litteral(genre), json::litteral(echec.texte));
}

bool traiter_commande(const ContexteCommandes& contexte, const std::string& nom, Resolveur resolveur) {
  if (nom == "infos") {
    auto etat = contexte.etat();
    if (!etat) {
      rejeter_sans_etat(nom, resolveur);
    } else {
      resolveur(Reglement::Resolue, infos_json(contexte.version, etat->serveur));
    }
    return true;
  }
  if (nom == "maj_lanceur") {
    // The context is captured by value: its shared pointer keeps the shell alive for the task,
    // whatever becomes of the caller's reference.
    taches::lancer([contexte, resolveur = std::move(resolveur)] {
      auto r = contexte.maj_lanceur(*contexte.coquille);
      if (r) {
        resolveur(Reglement::Resolue, "null");
      } else {
        resolveur(Reglement::Rejetee, json::litteral(r.error()));
      }
    });
    return true;
  }
  if (nom == "maj_jeu") {
    // Read before the task starts, because the state's slot belongs to the main thread; the task
    // then holds its own reference.
    auto etat = contexte.etat();
    if (!etat) {
      rejeter_sans_etat(nom, resolveur);
      return true;
    }
    taches::lancer([contexte, etat, resolveur = std::move(resolveur)] {
      auto coquille = contexte.coquille;
      auto r = contexte.maj_jeu(*etat,
                                [coquille](const ProgressionJeu& p) { coquille->emettre(kProgressionJeu, p.json()); });
      if (r) {
        resolveur(Reglement::Resolue, json::litteral(*r));
      } else {
        resolveur(Reglement::Rejetee, echec_json(r.error()));
      }
    });
    return true;
  }
  return false;
}

}  // namespace ls
