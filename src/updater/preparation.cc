#include <format>

#include "plateforme/relance.h"
#include "updater/actualiseur.h"

namespace ls::maj {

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
  h.agent = std::string(kAgentMaj);
  h.verifier_certificats = !application.reglages.dangerousAcceptInvalidCerts;
  h.verifier_hote = !application.reglages.dangerousAcceptInvalidHostnames;
  // No limit on the whole exchange nor on silences: a slow but moving
  // download of the launcher must still finish.
  LS_ESSAYER(client, http::Client::creer(std::move(h)));
  return Actualiseur{application.reglages, std::move(version), std::move(executable), std::move(bundle),
                     std::move(client)};
}

}  // namespace ls::maj
