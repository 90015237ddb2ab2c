// The self-updater: set-up from the running launcher, the feed query and the
// update it finds. Download: telechargement_archive.h; replacement: remplacement.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "socle/delais.h"
#include "socle/erreur.h"
#include "socle/http.h"
#include "socle/date.h"
#include "maj/reglages.h"
#include "maj/semver.h"

namespace ls::maj {

// Product token sent to the feed and the download server: "lanceur-maj/"
// and the running launcher's version. It names the updater, not the
// launcher, so the server can tell update checks apart.
std::string agent_maj(std::string_view version);

// This build's processor and kind of package, as the feed's URL variables and
// platform keys name them (the system's name: plateforme/cible.h).
#if defined(__aarch64__)
inline constexpr std::string_view kArchitecture = "aarch64";
#else
inline constexpr std::string_view kArchitecture = "x86_64";
#endif
inline constexpr std::string_view kGenre = "app";

inline constexpr std::string_view kSansPoint = "Updater does not have any endpoints set.";
inline constexpr std::string_view kSansBundle = "Failed to determine updater package extract path.";
inline constexpr std::string_view kSansPublication = "Could not fetch a valid release JSON from the remote";

// The most the updater reads from a server. The release document is a few
// hundred bytes; the archive, held in memory until its signature is checked,
// is the launcher directory packed (a few megabytes).
struct TaillesMax {
  uint64_t flux = uint64_t{1} << 20;
  uint64_t archive = uint64_t{256} << 20;
};

// What the updater takes from the running launcher.
struct ParametresMaj {
  ReglagesMaj reglages;
  std::string version;  // the launcher's own version (build setting LS_VERSION)
  // The running executable; tests point it at a directory of their own.
  std::function<Resultat<std::filesystem::path>()> executable;
  // Connection, silence and speed limits of the feed and the download.
  Delais delais;
  TaillesMax tailles;
  // The desktop's proxy settings (the launcher's other clients use the same).
  http::ResolveurProxy proxy;
};

// A self-updater ready for one run of `maj_lanceur`.
struct Actualiseur {
  ReglagesMaj reglages;
  Semver version_courante;
  std::filesystem::path executable;
  std::filesystem::path bundle;  // what an installation replaces
  std::shared_ptr<http::Client> client;
  TaillesMax tailles;
};

// An available update: a strictly newer launcher (or, with allowDowngrades,
// a different one), with this platform's archive.
struct MiseAJour {
  Semver version;
  Semver version_courante;
  std::optional<std::string> notes;
  std::optional<DateHeure> date;
  std::string plateforme;  // the platform key whose entry was chosen
  std::string url;         // the archive
  std::string signature;   // Base64 of its minisign signature file

  ReglagesMaj reglages;
  std::filesystem::path bundle;
  std::shared_ptr<http::Client> client;
  TaillesMax tailles;
};

// The directory an installation replaces: the executable's directory, or two
// levels above it when that directory's path contains "Contents/MacOS".
Resultat<std::filesystem::path> chemin_bundle(const std::filesystem::path& executable);

// Checks the endpoints, finds the executable and the bundle path, builds the
// HTTP client (certificate and host checks as the settings say).
Resultat<Actualiseur> preparer_mise_a_jour(const ParametresMaj& parametres);

// Asks the feed URLs in turn; nothing when there is no update.
Resultat<std::optional<MiseAJour>> chercher_mise_a_jour(const Actualiseur& actualiseur);

// The URL with its variables ({{current_version}}, {{target}}, {{arch}},
// {{bundle_type}}, first percent-encoded as a URL reader leaves them in a
// path, then plain) replaced.
std::string remplacer_variables(std::string url, const Semver& version_courante);

}  // namespace ls::maj
