// Start-up: the game server's base URL, the three HTTP clients and the
// start-up hook that resolves the install root and builds `Etat`.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "etat/etat.h"
#include "socle/erreur.h"

namespace ls {

// LS_SERVEUR, or `defaut` when absent or not valid UTF-8; "/" appended when
// missing (an empty value gives "/"). No other check: a malformed value shows
// up later as a request error.
std::string url_de_base(const char* ls_serveur, std::string_view defaut);

struct Clients {
  std::shared_ptr<http::Client> client, client_brut, client_relais;
};

// The three clients, built in this order. Their User-Agent carries `version`,
// the launcher's own (the built-in configuration's); `proxy` gives the
// desktop's proxy settings (none: the environment's only).
Resultat<Clients> construire_clients(const Delais& delais, std::string_view version, http::ResolveurProxy proxy = {});

// LS_DOSSIER unchanged when present (even empty), else the per-user data
// directory of `identifiant` joined with "jeu".
Resultat<std::filesystem::path> racine_installation(const char* ls_dossier, std::string_view identifiant);

// The start-up hook: install root, its "fichiers" directory (missing parents
// created), then the shared state. Failure texts are the file system's or the
// path's own.
Resultat<std::shared_ptr<Etat>> crochet_demarrage(std::string serveur, Clients clients, bool diag,
                                                  const char* ls_dossier, std::string_view identifiant,
                                                  const Delais& delais = {});

}  // namespace ls
