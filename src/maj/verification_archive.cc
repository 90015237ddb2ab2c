/*
 * Accepts an archive when its signature verifies and the version named in the signature's comment
 * agrees with the announced one. The signature is checked first, and a failure there ends the
 * check before the version is looked at. A comment without a version passes unless the caller
 * demands one.
 */
#include "maj/verification_archive.h"

#include <format>

#include "socle/minisign.h"
#include "maj/semver.h"

namespace ls::maj {

namespace {

// "v1.2.0" matches "1.2.0", but "1.2.0+1" does not match "1.2.0+2", since equality covers build
// metadata. If either text is not a valid version, the raw texts must be identical.
bool meme_version(std::string_view signee, std::string_view annoncee) {
  auto a = lire_semver(sans_v(signee));
  auto b = lire_semver(sans_v(annoncee));
  if (a && b) return *a == *b;
  return signee == annoncee;
}

}  // namespace

// The result points into `commentaire`, which must outlive it. From "a:1\tversion:2.0" the second
// pass returns "2.0".
std::optional<std::string_view> version_signee(std::string_view commentaire) {
  constexpr std::string_view kPrefixe = "version:";
  while (true) {
    size_t tab = commentaire.find('\t');
    std::string_view champ = commentaire.substr(0, tab);
    if (champ.starts_with(kPrefixe)) return champ.substr(kPrefixe.size());
    if (tab == std::string_view::npos) return std::nullopt;
    commentaire.remove_prefix(tab + 1);
  }
}

Resultat<void> verifier_archive(std::string_view cle_base64, std::string_view signature_base64,
                                std::string_view archive, std::string_view version_annoncee, VersionSignee exigence) {
  LS_ESSAYER(cle, minisign::lire_cle_publique(cle_base64));
  LS_ESSAYER(signature, minisign::lire_signature(signature_base64));
  LS_VERIFIER(minisign::verifier(cle, signature, archive));

  if (auto signee = version_signee(signature.commentaire)) {
    if (!meme_version(*signee, version_annoncee)) {
      return echec(
          std::format("The update was signed for version {} but the update endpoint announced version {}. "
                      "The endpoint response may have been tampered with to force installing a different "
                      "release.",
                      *signee, version_annoncee));
    }
  } else if (exigence == VersionSignee::Exigee) {
    return echec(
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
  }
  return {};
}

}  // namespace ls::maj
