/*
 * Builds a time-stamped address for a server document and hands the GET to the shared HTTP client,
 * whose callback reduces the response to either a body or a failure text.
 */
#include "installation/document.h"

#include <format>
#include <utility>

#include "socle/http.h"

namespace ls {

long long horodatage() {
  using namespace std::chrono;
  auto depuis = system_clock::now().time_since_epoch();
  // The cast drops the fraction: 1,999 microseconds after the epoch give 1.
  return depuis.count() < 0 ? 0 : duration_cast<milliseconds>(depuis).count();
}

std::string url_document(const std::string& serveur, std::string_view nom, long long ms) {
  return std::format("{}{}?t={}", serveur, nom, ms);
}

std::string url_document(const std::string& serveur, std::string_view nom) {
  return url_document(serveur, nom, horodatage());
}

void recevoir_document(const Etat& etat, std::string_view nom, std::chrono::milliseconds total, std::size_t taille_max,
                       std::function<void(Resultat<std::string>)> fin, std::optional<long long> ms) {
  http::Requete requete;
  // Presence is tested, not value: a given 0 is sent as 0.
  requete.url = url_document(etat.serveur, nom, ms ? *ms : horodatage());
  requete.entetes = {{"Cache-Control", "no-cache"}};
  requete.total = total;
  // Copied before `requete` is moved away, since the callback still needs it for the error text.
  std::string url = requete.url;
  etat.client->recevoir(
      std::move(requete),
      [url = std::move(url), fin = std::move(fin)](Resultat<http::Reponse> reponse) {
        if (!reponse) return fin(echec(std::move(reponse).error()));
        if (reponse->statut >= 400 && reponse->statut <= 599) {
          return fin(echec(http::erreur_statut(reponse->statut, url)));
        }
        fin(std::move(reponse->corps));
      },
      taille_max);
}

}  // namespace ls
