#include <format>

#include "plateforme/relance.h"
#include "updater/actualiseur.h"

namespace ls::maj {

std::string agent_maj(std::string_view version) { return std::format("lanceur-maj/{}", version); }

Resultat<std::filesystem::path> chemin_bundle(const std::filesystem::path& executable) {
  if (!executable.has_parent_path()) return echec(std::string(kSansBundle));
  std::filesystem::path dossier = executable.parent_path();
  if (dossier.string().find("Contents/MacOS") != std::string::npos) {
    if (!dossier.has_parent_path() || !dossier.parent_path().has_parent_path()) {
      return echec(std::string(kSansBundle));
    }
    dossier = dossier.parent_path().parent_path();
  }
  return dossier;
}

Resultat<Actualiseur> preparer_mise_a_jour(const Application& application) {
  if (application.reglages.endpoints.empty()) return echec(std::string(kSansPoint));
  LS_ESSAYER(executable, application.executable ? application.executable() : plateforme::chemin_executable());
  LS_ESSAYER(bundle, chemin_bundle(executable));
  LS_ESSAYER(version, lire_semver(sans_v(application.version)));

  http::Reglages h;
  h.nom = "maj";
  h.agent = agent_maj(application.version);
  h.verifier_certificats = !application.reglages.dangerousAcceptInvalidCerts;
  h.verifier_hote = !application.reglages.dangerousAcceptInvalidHostnames;
  // No limit on the whole exchange, so a slow but moving download of the
  // launcher still finishes; a server that never answers, goes quiet or
  // trickles ends the run, and the page goes on to the game.
  h.connexion = application.delais.connexion;
  h.silence = application.delais.silence;
  h.plancher = http::Plancher{application.delais.debit_minimal, application.delais.fenetre_debit};
  h.inactivite_pool = application.delais.inactivite_pool;
  h.keepalive = std::chrono::duration_cast<std::chrono::seconds>(application.delais.keepalive);
  h.proxy_bureau = application.proxy;
  LS_ESSAYER(client, http::Client::creer(std::move(h)));
  return Actualiseur{application.reglages, std::move(version), std::move(executable), std::move(bundle),
                     std::move(client), application.tailles};
}

}  // namespace ls::maj
