#include "maj/telechargement_archive.h"

#include <algorithm>
#include <format>
#include <memory>

#include "socle/encodage.h"
#include "socle/taches.h"
#include "maj/verification_archive.h"

namespace ls::maj {

namespace {

bool succes(long statut) { return statut >= 200 && statut <= 299; }

// What the client's event thread fills in and the waiting task reads once
// the transfer has ended: the promise orders the two.
struct ReceptionArchive {
  long statut = 0;
  bool tete = false;
  std::optional<uint64_t> total;
  std::string archive;
};

}  // namespace

std::optional<uint64_t> taille_annoncee(std::optional<std::string_view> valeur) {
  if (!valeur) return std::nullopt;
  bool visible = std::all_of(valeur->begin(), valeur->end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u <= 0x7E) || c == '\t';
  });
  if (!visible) return std::nullopt;
  return encodage::decimal_u64(*valeur);
}

Resultat<std::string> telecharger_mise_a_jour(const MiseAJour& maj, const RappelMorceau& morceau,
                                              const RappelFin& fin) {
  auto r = std::make_shared<ReceptionArchive>();
  taches::Promesse<Resultat<void>> termine;

  http::Requete requete;
  requete.url = maj.url;
  requete.entetes = {{"Accept", "application/octet-stream"}};
  http::Rappels rappels;
  rappels.tete = [r](const http::Tete& t) {
    r->tete = true;
    r->statut = t.statut;
    r->total = taille_annoncee(t.valeur("Content-Length"));
  };
  const uint64_t max = maj.tailles.archive;
  rappels.morceau = [r, &morceau, max](std::string_view piece) {
    // A refused download's body (an error page) is neither counted nor kept.
    if (!succes(r->statut)) return http::Suite::Arreter;
    // The archive stays in memory until its signature is checked: a server
    // that sends without end (or announces too much) is stopped here.
    if ((r->total && *r->total > max) || r->archive.size() + piece.size() > max) return http::Suite::Arreter;
    if (morceau) morceau(piece.size(), r->total);
    r->archive.append(piece);
    return http::Suite::Continuer;
  };
  rappels.raison_arret = std::format("archive de mise à jour trop grande : plus de {} octets ({})", max, maj.url);
  rappels.fin = [termine](Resultat<void> resultat) mutable { termine.tenir(std::move(resultat)); };
  maj.client->envoyer(std::move(requete), std::move(rappels));
  auto issue = termine.attendre();

  if (r->tete && !succes(r->statut)) {
    return echec(std::format("`Download request failed with status: {}`", http::statut_texte(r->statut)));
  }
  if (!issue) return echec(std::move(issue).error());
  if (fin) fin();

  auto exigence = maj.reglages.requireSignedVersion ? VersionSignee::Exigee : VersionSignee::Facultative;
  LS_VERIFIER(verifier_archive(maj.reglages.pubkey, maj.signature, r->archive, maj.version.texte(), exigence));
  return std::move(r->archive);
}

}  // namespace ls::maj
