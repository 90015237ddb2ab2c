/*
 * Turns the feed's JSON document into a Publication and gives up at the first member that cannot
 * be read. json::champs hands back one pointer per requested name, in the order of the request, so
 * the indexes of `c` must follow that list. Once a document is accepted, Publication::plateforme
 * picks the entry for one platform.
 */
#include "maj/publication_lanceur.h"

#include <format>

#include "maj/url.h"

namespace ls::maj {

namespace {

// A JSON null counts as an absent member, so `"notes": null` leaves the field unset instead of
// failing as a non-string.
bool present(const json::Valeur* v) { return v && !v->est_nul(); }

// Returns the text held by the parsed Url, not the string as received.
Resultat<std::string> lire_adresse(const json::Valeur& v) {
  LS_ESSAYER(texte, json::lire_chaine(v));
  LS_ESSAYER(url, lire_url(texte));
  return url.texte;
}

Resultat<PublicationPlateforme> lire_plateforme(const json::Valeur& v) {
  LS_ESSAYER(c, json::champs(v, "ReleaseManifestPlatform", {{"url"}, {"signature"}}));
  PublicationPlateforme p;
  LS_ESSAYER(url, lire_adresse(*c[0]));
  LS_ESSAYER(signature, json::lire_chaine(*c[1]));
  p.url = std::move(url);
  p.signature = std::move(signature);
  return p;
}

}  // namespace

const PublicationPlateforme* Publication::plateforme(std::string_view cle) const {
  if (!platforms) return nullptr;
  const PublicationPlateforme* trouvee = nullptr;
  // Runs to the end without stopping at a match, so that a later entry of the same name wins. The
  // pointer leads into `platforms` and dangles once that vector changes.
  for (const auto& [nom, entree] : *platforms) {
    if (nom == cle) trouvee = &entree;
  }
  return trouvee;
}

Resultat<Publication> lire_publication(const json::Valeur& document) {
  LS_ESSAYER(c, json::champs(document, "RemoteRelease",
                             {
                                 {"version", true, "name"},
                                 {"notes", false},
                                 {"pub_date", false},
                                 {"platforms", false},
                                 {"url", false},
                                 {"signature", false},
                             }));
  Publication p;
  LS_ESSAYER(version_texte, json::lire_chaine(*c[0]));
  LS_ESSAYER(version, lire_semver(sans_v(version_texte)));
  p.version = std::move(version);
  if (present(c[1])) {
    LS_ESSAYER(notes, json::lire_chaine(*c[1]));
    p.notes = std::move(notes);
  }
  if (present(c[2])) {
    LS_ESSAYER(texte, json::lire_chaine(*c[2]));
    auto date = lire_date_rfc3339(texte);
    if (!date) return echec(std::format("invalid value for `pub_date`: {}", date.error()));
    p.pub_date = std::move(*date);
  }
  if (present(c[3])) {
    const auto* membres = c[3]->objet();
    if (!membres) return echec(std::format("invalid type: {}, expected a map", json::decrire(*c[3])));
    // Set before the loop: an empty map gives a present but empty list, which skips the check on
    // the top-level `url` and `signature` below.
    p.platforms.emplace();
    for (const auto& [cle, valeur] : *membres) {
      LS_ESSAYER(entree, lire_plateforme(valeur));
      p.platforms->emplace_back(cle, std::move(entree));
    }
  }
  if (present(c[4])) {
    LS_ESSAYER(url, lire_adresse(*c[4]));
    p.url = std::move(url);
  }
  if (present(c[5])) {
    LS_ESSAYER(signature, json::lire_chaine(*c[5]));
    p.signature = std::move(signature);
  }
  // With no platform entries to fall back on, the top-level pair becomes mandatory; when both are
  // missing, the failure names `url`.
  if (!p.platforms) {
    if (!p.url) return echec("the `url` field was not set on the updater response");
    if (!p.signature) return echec("the `signature` field was not set on the updater response");
  }
  return p;
}

}  // namespace ls::maj
