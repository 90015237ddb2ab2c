/*
 * Decides whether a published manifest may be used, from a minisign signature over its exact bytes
 * and the fields signed with it. lire_manifeste_signe drives the path: it fetches both documents,
 * verifies the signature on the raw bytes, and only then parses the manifest and compares build,
 * expiry and series with the manifest, the clock and serie.json. Accepting a publication does not
 * record its series: that takes a separate call to ecrire_serie, which sets the floor for later
 * checks.
 */
#include "installation/publication_signee.h"

#include <algorithm>
#include <format>
#include <optional>
#include <utility>

#include "installation/document.h"
#include "installation/installe.h"
#include "socle/encodage.h"
#include "socle/json.h"
#include "socle/taches.h"

namespace ls {
namespace {

// A minisign signature file is four short lines; the trusted comment is the
// only part of any length, and ours holds three short fields.
constexpr std::size_t kTailleMaxSignature = 16 << 10;

// The value of the first field "<nom>:…" of a tab-separated comment.
std::optional<std::string_view> champ(std::string_view commentaire, std::string_view nom) {
  // Goes field by field from the left. For "build:a", a tab, then "serie:7", a search for "serie"
  // drops "build:a" with its tab on the first turn and returns "7" on the second. The colon test
  // keeps "series:7" from matching, and "serie:" gives an empty value, not an absent one. The
  // result is a view into the caller's text.
  while (true) {
    size_t fin = commentaire.find('\t');
    std::string_view c = commentaire.substr(0, fin);
    if (c.size() > nom.size() && c.starts_with(nom) && c[nom.size()] == ':') return c.substr(nom.size() + 1);
    if (fin == std::string_view::npos) return std::nullopt;
    commentaire.remove_prefix(fin + 1);
  }
}

std::string incomplete(std::string_view nom) {
  return std::format("signature de la publication incomplète : pas de champ « {} » dans son commentaire de confiance",
                     nom);
}

// Digits only: the series is written by publier, never with a sign.
std::optional<uint64_t> entier(std::string_view texte) {
  if (texte.starts_with('+')) return std::nullopt;
  return encodage::decimal_u64(texte);
}

// What the player's page shows: the reason in French, never the library's English.
std::string texte_refus(const std::string& erreur) {
  // The two known refusals are recognised by comparing the error's text with minisign's own
  // constants.
  if (erreur == minisign::kAutreCle) return "publication signée avec une autre clé que celle du launcher";
  if (erreur == minisign::kVerificationEchouee) {
    return "signature de la publication invalide : le manifeste ou sa signature a été modifié";
  }
  return std::format("signature de la publication illisible : {}", erreur);
}

Resultat<void> comparer_series(uint64_t serie, uint64_t acceptee) {
  // An equal series passes, so a renewed signature of the installed publication stays acceptable:
  // with 7 accepted, 7 and 8 go through and 6 is refused.
  if (serie < acceptee) {
    return echec(
        std::format("publication plus ancienne (série {}) que celle déjà installée (série {})", serie, acceptee));
  }
  return {};
}

}  // namespace

Resultat<ChampsSignes> lire_champs_signes(std::string_view commentaire) {
  auto build = champ(commentaire, "build");
  if (!build) return echec(incomplete("build"));
  auto serie_texte = champ(commentaire, "serie");
  if (!serie_texte) return echec(incomplete("serie"));
  auto expire_texte = champ(commentaire, "expire");
  if (!expire_texte) return echec(incomplete("expire"));
  // Values are read only once all three fields are found, so a missing field is reported before a
  // malformed one.
  auto serie = entier(*serie_texte);
  if (!serie) {
    return echec(std::format("série illisible dans la signature de la publication : « {} »",
                             encodage::utf8_lossy(*serie_texte)));
  }
  auto expire = lire_date_rfc3339(*expire_texte);
  if (!expire) {
    return echec(std::format("date d'expiration illisible dans la signature de la publication : {}", expire.error()));
  }
  return ChampsSignes{std::string(*build), *serie, std::move(*expire)};
}

std::string commentaire_signe(std::string_view build, uint64_t serie, std::string_view expire) {
  // Values go in unescaped, so the build must hold no tab, where champ would end the field. Colons
  // are harmless: champ splits at the one right after the name, which leaves a date's time whole.
  return std::format("build:{}\tserie:{}\texpire:{}", build, serie, expire);
}

Resultat<ChampsSignes> verifier_signature(const minisign::ClePublique& cle, std::string_view signature,
                                          std::string_view manifeste) {
  auto lue = minisign::analyser_signature(signature);
  if (!lue) return echec(texte_refus(lue.error()));
  if (auto v = minisign::verifier(cle, *lue, manifeste); !v) return echec(texte_refus(v.error()));
  // Last on purpose: fields of a comment whose signature failed never reach the caller.
  return lire_champs_signes(lue->commentaire);
}

Resultat<void> verifier_champs(const ChampsSignes& champs, std::string_view build_manifeste, uint64_t serie_acceptee,
                               std::chrono::system_clock::time_point maintenant) {
  if (champs.build != build_manifeste) {
    return echec(std::format("signature faite pour le build {}, pas pour le build {} du manifeste",
                             encodage::utf8_lossy(champs.build), build_manifeste));
  }
  // The expiry instant itself is already too late. With an expiry at 12:00:00.000, a clock at
  // 11:59:59.9996 is floored to .999 and passes, while 12:00:00.000 is refused.
  if (instant(champs.expire) <= std::chrono::floor<std::chrono::milliseconds>(maintenant)) {
    return echec(std::format("signature de la publication expirée le {}", encodage::utf8_lossy(champs.expire.texte)));
  }
  return comparer_series(champs.serie, serie_acceptee);
}

Resultat<void> verifier_serie(const std::filesystem::path& racine, uint64_t serie) {
  // Reads the record afresh, so a series recorded since lire_manifeste_signe made its own check
  // counts here.
  LS_ESSAYER(acceptee, lire_serie(racine));
  return comparer_series(serie, acceptee);
}

Resultat<uint64_t> lire_serie(const std::filesystem::path& racine) {
  auto chemin = racine / "serie.json";
  std::error_code ec;
  // The link itself is examined, not its target: a serie.json pointing nowhere counts as present
  // and goes on to the read below instead of passing for series 0.
  if (!std::filesystem::exists(std::filesystem::symlink_status(chemin, ec))) return uint64_t{0};
  auto illisible = [&](std::string_view raison) {
    return echec(std::format("série des publications illisible ({}) : {}", chemin.string(), raison));
  };
  auto texte = lire_petit_fichier(chemin);
  if (!texte) return illisible("lecture impossible");
  auto document = json::analyser(*texte);
  if (!document) return illisible(document.error());
  auto valeurs = json::champs(*document, "Serie", {{"serie"}});
  if (!valeurs) return illisible(valeurs.error());
  auto serie = json::lire_u64(*(*valeurs)[0]);
  if (!serie) return illisible(serie.error());
  return *serie;
}

Resultat<void> ecrire_serie(const std::filesystem::path& racine, uint64_t serie) {
  // Writes without comparing, so a lower number would lower the floor; verifier_serie is what
  // refuses one.
  return ecrire_dans_racine(racine, "serie.json", std::format(R"({{"serie":{}}})", serie));
}

std::expected<ManifesteSigne, EchecLecture> lire_manifeste_signe(const Etat& etat) {
  // Both asked at once, with one query value: the pair comes from one moment of the server.
  long long ms = horodatage();
  taches::Promesse<Resultat<std::string>> manifeste, signature;
  recevoir_document(
      etat, "manifeste.json", etat.delais.lire_manifeste, kTailleMaxManifeste,
      [manifeste](Resultat<std::string> corps) mutable { manifeste.tenir(std::move(corps)); }, ms);
  recevoir_document(
      etat, kNomSignature, etat.delais.lire_manifeste, kTailleMaxSignature,
      [signature](Resultat<std::string> corps) mutable { signature.tenir(std::move(corps)); }, ms);
  // Both answers are awaited before either is examined, so an early return leaves no request
  // pending.
  auto octets = manifeste.attendre();
  auto sig = signature.attendre();

  auto refus = [](std::string texte) { return std::unexpected(EchecLecture{std::move(texte), true}); };
  // Tested before the signature: when both fetches fail, it is reported as an unreadable manifest,
  // not as a refused signature.
  if (!octets) return std::unexpected(EchecLecture{std::move(octets).error(), false});
  if (!sig) return refus(std::format("signature de la publication introuvable ({})", sig.error()));
  // The key is dereferenced unchecked: callers must have one set in etat.
  auto champs = verifier_signature(*etat.cle_publication, *sig, *octets);
  if (!champs) return refus(std::move(champs).error());
  auto lu = analyser_manifeste(*octets);
  if (!lu) return std::unexpected(EchecLecture{std::move(lu).error(), false});
  auto acceptee = lire_serie(etat.dossier);
  if (!acceptee) return refus(std::move(acceptee).error());
  if (auto v = verifier_champs(*champs, lu->build, *acceptee, std::chrono::system_clock::now()); !v) {
    return refus(std::move(v).error());
  }
  return ManifesteSigne{std::move(*lu), champs->serie};
}

}  // namespace ls
