// The self-updater's settings, from the `plugins.updater` section of the
// built-in configuration.
#pragma once

#include <string>
#include <vector>

#include "socle/erreur.h"
#include "socle/json.h"
#include "maj/url.h"

namespace ls::maj {

inline constexpr std::string_view kPointNonSecurise =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct ReglagesMaj {
  std::vector<Url> endpoints;  // feed URLs, tried in this order
  std::string pubkey;          // Base64 of a minisign public-key file
  bool dangerousInsecureTransportProtocol = false;
  bool dangerousAcceptInvalidCerts = false;
  bool dangerousAcceptInvalidHostnames = false;
  bool requireSignedVersion = false;
  bool allowDowngrades = false;
};

// Reads the section with the shared record rules (unknown keys ignored, each
// boolean also under its hyphenated lower-case name) and runs the start-up
// check: `pubkey` present and a readable minisign key, every endpoint https
// unless insecure transport was allowed. A failure stops the launcher.
Resultat<ReglagesMaj> lire_reglages(const json::Valeur& section);

}  // namespace ls::maj
