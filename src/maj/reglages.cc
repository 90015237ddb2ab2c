/*
 * Reads the updater's settings section into a ReglagesMaj, then checks the values against each
 * other before handing them out. Reading comes first because the endpoint check depends on one of
 * the booleans. The first failure ends the reading, so a caller never sees partly filled settings.
 */
#include "maj/reglages.h"

#include <format>

#include "socle/minisign.h"

namespace ls::maj {

namespace {

// Keeps the order of the array, and one unreadable element fails the whole list.
Resultat<std::vector<Url>> lire_points(const json::Valeur& v) {
  const auto* liste = v.tableau();
  if (!liste) return echec(std::format("invalid type: {}, expected a sequence", json::decrire(v)));
  std::vector<Url> points;
  for (const auto& element : *liste) {
    LS_ESSAYER(texte, json::lire_chaine(element));
    LS_ESSAYER(url, lire_url(texte));
    points.push_back(std::move(url));
  }
  return points;
}

}  // namespace

Resultat<ReglagesMaj> lire_reglages(const json::Valeur& section) {
  LS_ESSAYER(c, json::champs(section, "UpdaterConfig",
                             {
                                 {"endpoints", false},
                                 {"pubkey", true},
                                 {"dangerousInsecureTransportProtocol", false, "dangerous-insecure-transport-protocol"},
                                 {"dangerousAcceptInvalidCerts", false, "dangerous-accept-invalid-certs"},
                                 {"dangerousAcceptInvalidHostnames", false, "dangerous-accept-invalid-hostnames"},
                                 {"requireSignedVersion", false, "require-signed-version"},
                                 {"allowDowngrades", false, "allow-downgrades"},
                             }));
  ReglagesMaj r;
  // Only absence is skipped; a value that is not an array is an error, while a missing member
  // leaves the list empty.
  if (c[0]) {
    LS_ESSAYER(points, lire_points(*c[0]));
    r.endpoints = std::move(points);
  }
  LS_ESSAYER(pubkey, json::lire_chaine(*c[1]));
  r.pubkey = std::move(pubkey);
  // Same order as the names given to json::champs, shifted by the two members before them: i = 3
  // pairs c[5] with requireSignedVersion. A new boolean must be added at the same place in both
  // lists.
  bool* booleens[] = {&r.dangerousInsecureTransportProtocol, &r.dangerousAcceptInvalidCerts,
                      &r.dangerousAcceptInvalidHostnames, &r.requireSignedVersion, &r.allowDowngrades};
  for (size_t i = 0; i < std::size(booleens); ++i) {
    if (!c[2 + i]) continue;
    LS_ESSAYER(b, json::lire_booleen(*c[2 + i]));
    *booleens[i] = b;
  }

  // A key that cannot be read would refuse every update; better not to start.
  LS_VERIFIER(minisign::lire_cle_publique(r.pubkey));
  // One endpoint with another scheme refuses the whole section, even beside https ones; an empty
  // list passes.
  if (!r.dangerousInsecureTransportProtocol) {
    for (const auto& url : r.endpoints) {
      if (url.schema != "https") return echec(std::string(kPointNonSecurise));
    }
  }
  return r;
}

}  // namespace ls::maj
