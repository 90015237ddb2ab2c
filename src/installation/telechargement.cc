#include "installation/telechargement.h"

#include <format>

#include "installation/chemin_sur.h"
#include "socle/encodage.h"
#include "socle/journal.h"
#include "socle/taches.h"

namespace ls {
namespace {

bool garde_ses_octets(std::string_view chemin) { return chemin.ends_with(".gz") || chemin.ends_with(".br"); }

// A large file may hold more bytes between the network and the disk than
// the reception's default ceiling: with a single 1 GiB file in flight, half
// a megabyte kept the client and the writing job waiting on each other in
// turn (neither thread was half busy), and 2 MiB took an eighth off its
// download. Small files never come near either ceiling. Eight downloads at
// 2 MiB stay far below the memory the update may take, and the bytes lost
// when the launcher is killed grew by a few hundred KiB in the median.
constexpr uint64_t kGrandFichier = uint64_t{8} << 20;
constexpr size_t kPlafondGrandFichier = size_t{2} << 20;

// From any thread: nothing here waits.
void envoyer(const Etat& etat, const ATelecharger& fichier, const ZoneTelechargement& zone, Cadence& cadence,
             Depart depart, SuitesTelechargement suites) {
  auto destination = zone.partiel(fichier);
  // A file stored compressed on the server keeps the bytes its digest describes.
  bool brut = garde_ses_octets(fichier.chemin);
  std::string url = url_fichier(etat.serveur, fichier.chemin);
  http::Requete requete;
  requete.url = url;
  if (depart.deja > 0) {
    requete.entetes.emplace_back("Range", std::format("bytes={}-", depart.deja));
    if (depart.validateur) requete.entetes.emplace_back("If-Range", *depart.validateur);
    // A range of an encoded answer counts encoded bytes, not the file's.
    if (!brut) requete.entetes.emplace_back("Accept-Encoding", "identity");
  }

  Reception::Reglages reglages;
  reglages.destination = destination;
  reglages.zone = zone.dossier();
  reglages.chemin = fichier.chemin;
  reglages.url = url;
  reglages.taille = fichier.taille;
  reglages.sha256 = fichier.sha256;
  reglages.deja = depart.deja;
  reglages.empreinte = std::move(depart.empreinte);
  reglages.octets_bruts = brut;
  if (fichier.taille >= kGrandFichier) reglages.plafond = kPlafondGrandFichier;
  if (ZoneTelechargement::avec_validateur(fichier)) reglages.validateur = zone.validateur(fichier);
  reglages.tampons = suites.tampons;
  reglages.transfert_fini = suites.transfert_fini;
  reglages.soumettre = [](std::function<void()> travail) { taches::bloquant().soumettre(std::move(travail)); };
  reglages.recu = [&cadence](uint64_t n) { cadence.ajouter_octets(n); };
  reglages.issue = [chemin = fichier.chemin, destination, resultat = suites.resultat](Resultat<void> r) {
    if (!r) return resultat(echec(std::move(r).error()));
    resultat(Verifie{chemin, destination});
  };
  if (depart.deja > 0) {
    uint64_t deja = depart.deja;
    reglages.depuis_zero = [&cadence, chemin = fichier.chemin, deja](std::string_view raison) {
      journal::ligne(
          std::format("[lanceur] reprise de {} impossible ({}) : fichier repris depuis le début", chemin, raison));
      cadence.agrandir_total(deja);
    };
    reglages.recommencer = [&etat, &zone, &cadence, fichier, deja, suites](std::string raison, uint64_t recus) {
      journal::ligne(std::format("[lanceur] reprise de {} abandonnée ({}) : nouveau téléchargement depuis le début",
                                 fichier.chemin, raison));
      std::error_code ec;
      std::filesystem::remove(zone.partiel(fichier), ec);
      std::filesystem::remove(zone.validateur(fichier), ec);
      // Whatever this answer brought is fetched again, and so is the kept beginning.
      cadence.agrandir_total(deja + recus);
      envoyer(etat, fichier, zone, cadence, Depart{}, suites);
    };
  }
  auto reception = Reception::creer(std::move(reglages));
  const auto& client = brut ? etat.client_brut : etat.client;
  reception->lier(client->envoyer(std::move(requete), reception->rappels()));
}

}  // namespace

std::string url_fichier(const std::string& serveur, std::string_view chemin) {
  std::string url = serveur;
  size_t debut = 0;
  for (;;) {
    size_t fin = chemin.find('/', debut);
    url += encodage::pourcent(chemin.substr(debut, fin == std::string_view::npos ? fin : fin - debut), "@");
    if (fin == std::string_view::npos) break;
    url += '/';
    debut = fin + 1;
  }
  return url;
}

void telecharger_fichier(const Etat& etat, const ATelecharger& fichier, const ZoneTelechargement& zone,
                         Cadence& cadence, Depart depart, SuitesTelechargement suites) {
  // The entry's name comes from the digest and size, never from the path;
  // the path rule still decides whether the file may be installed at all.
  if (!chemin_sur(zone.verifies(), fichier.chemin)) return suites.resultat(echec("chemin refusé"));
  // Its folder is made by the reception's first write, on the pool.
  envoyer(etat, fichier, zone, cadence, std::move(depart), std::move(suites));
}

bool Places::transfert_fini(size_t i) {
  auto& s = suivis_[i];
  if (s.libere || s.fini || en_ecriture_ >= max_) return false;
  s.libere = true;
  ++en_ecriture_;
  return true;
}

bool Places::resultat(size_t i) {
  auto& s = suivis_[i];
  s.fini = true;
  if (s.libere) {
    --en_ecriture_;
    return false;
  }
  s.libere = true;
  return true;
}

}  // namespace ls
