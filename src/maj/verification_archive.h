// The signature check of a downloaded launcher archive.
#pragma once

#include <optional>
#include <string_view>

#include "socle/erreur.h"

namespace ls::maj {

enum class VersionSignee {
  Facultative,  // a signature without a version field is accepted
  Exigee,       // requireSignedVersion: the trusted comment must name the version
};

// Checks `archive` against the minisign signature `signature_base64` made
// with the key `cle_base64`, then the version that the trusted comment names
// (its first tab-separated field "version:…") against `version_annoncee`,
// the version the feed offered: a feed that was tampered with cannot pass an
// older, genuinely signed archive off as the announced release.
Resultat<void> verifier_archive(std::string_view cle_base64, std::string_view signature_base64,
                                std::string_view archive, std::string_view version_annoncee, VersionSignee exigence);

// The value of the first "version:" field of a trusted comment, if any.
std::optional<std::string_view> version_signee(std::string_view commentaire);

}  // namespace ls::maj
