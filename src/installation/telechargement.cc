#include "installation/telechargement.h"

#include "installation/chemin_sur.h"
#include "socle/encodage.h"
#include "socle/taches.h"

namespace ls {
namespace {

bool garde_ses_octets(std::string_view chemin) { return chemin.ends_with(".gz") || chemin.ends_with(".br"); }

// From any thread: nothing here waits.
void envoyer(const Etat& etat, const ATelecharger& fichier, std::filesystem::path destination,
             const std::filesystem::path& zone, Cadence& cadence, SuitesTelechargement suites) {
  std::string url = url_fichier(etat.serveur, fichier.chemin);
  Reception::Reglages reglages;
  reglages.destination = destination;
  reglages.zone = zone;
  reglages.chemin = fichier.chemin;
  reglages.url = url;
  reglages.taille = fichier.taille;
  reglages.sha256 = fichier.sha256;
  reglages.tampons = std::move(suites.tampons);
  reglages.transfert_fini = std::move(suites.transfert_fini);
  reglages.soumettre = [](std::function<void()> travail) { taches::bloquant().soumettre(std::move(travail)); };
  reglages.recu = [&cadence](uint64_t n) { cadence.ajouter_octets(n); };
  reglages.issue = [&cadence, chemin = fichier.chemin, destination,
                   resultat = std::move(suites.resultat)](Resultat<void> r) {
    if (!r) return resultat(echec(std::move(r).error()));
    cadence.ajouter_fichier();
    resultat(Verifie{chemin, destination});
  };
  auto reception = Reception::creer(std::move(reglages));

  // A file stored compressed on the server keeps the bytes its digest describes.
  const auto& client = garde_ses_octets(fichier.chemin) ? etat.client_brut : etat.client;
  http::Requete requete;
  requete.url = std::move(url);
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

void telecharger_fichier(const Etat& etat, const ATelecharger& fichier, const std::filesystem::path& dossier,
                         Cadence& cadence, SuitesTelechargement suites) {
  auto destination = chemin_sur(dossier, fichier.chemin);
  if (!destination) return suites.resultat(echec("chemin refusé"));
  // Its folders are made by the reception's first write, on the pool.
  envoyer(etat, fichier, std::move(*destination), dossier, cadence, std::move(suites));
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
