#include "installation/lire_version.h"

#include <utility>

#include "installation/document.h"
#include "socle/json.h"
#include "socle/taches.h"

namespace ls {
namespace {
// version.json holds one short member. The cap only stops a broken or hostile
// server from filling memory with an endless body; no real document comes near it.
constexpr std::size_t kTailleMaxVersion = 1 << 20;
}  // namespace

Resultat<Version> analyser_version(std::string_view texte) {
  LS_ESSAYER(document, json::analyser(texte));
  LS_ESSAYER(valeurs, json::champs(document, "Version", {{"build"}}));
  LS_ESSAYER(build, json::lire_chaine(*valeurs[0]));
  return Version{std::move(build)};
}

void lire_version(const Etat& etat, std::function<void(Resultat<Version>)> fin) {
  recevoir_document(etat, "version.json", etat.delais.lire_version, kTailleMaxVersion,
                    [fin = std::move(fin)](Resultat<std::string> corps) {
                      if (!corps) return fin(echec(std::move(corps).error()));
                      fin(analyser_version(*corps));
                    });
}

Resultat<Version> lire_version(const Etat& etat) {
  taches::Promesse<Resultat<Version>> promesse;
  lire_version(etat, [promesse](Resultat<Version> v) mutable { promesse.tenir(std::move(v)); });
  return promesse.attendre();
}

}  // namespace ls
