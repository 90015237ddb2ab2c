// The release document served by the update feed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "socle/erreur.h"
#include "socle/json.h"
#include "socle/date.h"
#include "maj/semver.h"

namespace ls::maj {

// One member of `platforms`.
struct PublicationPlateforme {
  std::string url;        // normal form
  std::string signature;  // Base64 of the minisign signature file
};

struct Publication {
  Semver version;  // leading "v"s removed before reading
  std::optional<std::string> notes;
  std::optional<DateHeure> pub_date;
  // Every entry, in document order; absent when the member is absent or null.
  std::optional<std::vector<std::pair<std::string, PublicationPlateforme>>> platforms;
  std::optional<std::string> url;  // set whenever `platforms` is absent
  std::optional<std::string> signature;

  // The entry named exactly `cle` (the last one when the name is repeated).
  const PublicationPlateforme* plateforme(std::string_view cle) const;
};

// Reads the document with the shared record rules (`version` also under the
// name `name`). Every entry of `platforms` is read, so that one malformed
// entry, even for another platform, makes the document unusable.
Resultat<Publication> lire_publication(const json::Valeur& document);

}  // namespace ls::maj
