// Signed game publications.
//
// A studio that builds its launcher with a publication key (LS_CLE_PUBLICATION)
// serves, beside manifeste.json, manifeste.json.minisig: a minisign signature
// of the manifest's exact bytes whose trusted comment holds the tab-separated
// fields "build:<id>", "serie:<n>" and "expire:<RFC 3339 date>". The manifest
// is trusted only when the signature holds, names the manifest's build, has
// not expired, and its series is not older than the highest one this game
// root has accepted (serie.json): an old, validly signed build cannot be
// served again to a launcher that already installed a newer one, and any
// signature stops being accepted at its expiry. Without a key none of this
// applies and nothing is fetched besides the manifest.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "installation/manifeste.h"
#include "etat/etat.h"
#include "socle/date.h"
#include "socle/erreur.h"
#include "socle/minisign.h"

namespace ls {

inline constexpr std::string_view kNomSignature = "manifeste.json.minisig";

// What the trusted comment vouches for.
struct ChampsSignes {
  std::string build;
  uint64_t serie = 0;
  DateHeure expire;
};

// The first field of each name in the tab-separated trusted comment; other
// fields are ignored. `serie` is decimal digits only.
Resultat<ChampsSignes> lire_champs_signes(std::string_view commentaire);

// The trusted comment as `publier` writes it.
std::string commentaire_signe(std::string_view build, uint64_t serie, std::string_view expire);

// The signature file `signature` (a .minisig text) over the manifest's exact
// bytes: algorithms, key identifier, signature and global signature, then the
// reading of the trusted comment's fields. The manifest itself is read only
// after this has passed.
Resultat<ChampsSignes> verifier_signature(const minisign::ClePublique& cle, std::string_view signature,
                                          std::string_view manifeste);

// The fields against the manifest's build, the clock and the highest series accepted.
Resultat<void> verifier_champs(const ChampsSignes& champs, std::string_view build_manifeste, uint64_t serie_acceptee,
                               std::chrono::system_clock::time_point maintenant);

// The highest series accepted below the game root (serie.json), 0 when none
// was ever recorded. A record that cannot be read refuses every publication
// rather than letting an old one in.
Resultat<uint64_t> lire_serie(const std::filesystem::path& racine);

// Refuses `serie` when below the one recorded (serie.json), with the text of verifier_champs.
Resultat<void> verifier_serie(const std::filesystem::path& racine, uint64_t serie);

// Records `serie` durably (serie.json: `{"serie":n}`, written as installe.json is).
Resultat<void> ecrire_serie(const std::filesystem::path& racine, uint64_t serie);

struct ManifesteSigne {
  Manifeste manifeste;
  uint64_t serie = 0;
};

struct EchecLecture {
  std::string texte;
  // The signature was refused (logged as a failed attempt), rather than the
  // manifest being unreadable (a document error, as without a key).
  bool refus = false;
};

// Fetches manifeste.json and its signature at once, with one query value and
// the manifest's time limit, then checks them as above against serie.json.
// From a command task only (it waits).
std::expected<ManifesteSigne, EchecLecture> lire_manifeste_signe(const Etat& etat);

}  // namespace ls
