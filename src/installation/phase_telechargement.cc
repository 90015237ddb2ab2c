#include "installation/phase_telechargement.h"

#include <fcntl.h>
#include <unistd.h>

#include <format>
#include <set>
#include <utility>

#include "installation/chemin_sur.h"
#include "plateforme/cache_disque.h"
#include "plateforme/copie.h"
#include "plateforme/espace.h"
#include "socle/disque.h"
#include "socle/journal.h"
#include "socle/sha256.h"
#include "socle/taches.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

constexpr size_t kEnParallele = 8;
// Bytes received between two requests to the disk to empty its cache. A
// flush takes time in proportion to what the disk's cache holds (0.65 ms a
// MiB on a virtual disk), and the install's final flush waits for whatever
// is left: every 32 MiB, a first install of 2,000 files (300 MiB) took
// 0.63 s against 0.74 s every 128 MiB, and one of a 1.6 GiB game 2.04 s
// against 2.22 s, with no more bytes sent twice after a kill; 8 and 16 MiB
// were no faster. (A smaller step once looked worse when the benchmark's
// server read its files from the same disk: its reads queued behind each
// flush.)
constexpr uint64_t kPasVidage = uint64_t{32} << 20;

std::vector<std::vector<size_t>> regrouper(const std::vector<ATelecharger>& liste) {
  std::vector<std::vector<size_t>> uniques;
  std::map<std::string, size_t> par_cle;
  for (size_t i = 0; i < liste.size(); ++i) {
    auto [it, nouveau] = par_cle.try_emplace(ZoneTelechargement::cle(liste[i]), uniques.size());
    if (nouveau) uniques.emplace_back();
    uniques[it->second].push_back(i);
  }
  return uniques;
}

// The first `n` bytes of a file, hashed; nothing when they cannot all be read.
std::optional<Sha256> hacher_debut(const fs::path& chemin, uint64_t n) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Sha256 empreinte;
  std::string bloc(size_t{1} << 20, '\0');
  uint64_t lus = 0;
  while (lus < n) {
    ssize_t r = ::read(fd, bloc.data(), static_cast<size_t>(std::min<uint64_t>(bloc.size(), n - lus)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    empreinte.ajouter(std::string_view(bloc.data(), static_cast<size_t>(r)));
    lus += static_cast<uint64_t>(r);
  }
  ::close(fd);
  if (lus != n) return std::nullopt;
  return empreinte;
}

uint64_t taille_de(const fs::path& chemin) {
  std::error_code ec;
  auto statut = fs::symlink_status(chemin, ec);
  if (ec || !fs::is_regular_file(statut)) return 0;
  auto taille = fs::file_size(chemin, ec);
  return ec ? 0 : taille;
}

// A size as the launcher page shows it: decimal megabytes, or gigabytes
// from a thousand megabytes on, one decimal after a comma.
std::string taille_lisible(uint64_t octets) {
  bool go = octets >= 1'000'000'000;
  auto texte = std::format("{:.1f}", static_cast<double>(octets) / (go ? 1e9 : 1e6));
  for (auto& c : texte) {
    if (c == '.') c = ',';
  }
  return texte + (go ? " Go" : " Mo");
}

constexpr std::string_view kPlaceInsuffisante = "Espace disque insuffisant : ";

}  // namespace

std::string texte_place_insuffisante(uint64_t necessaires, uint64_t libres) {
  return std::format("{}{} nécessaires, {} libres", kPlaceInsuffisante, taille_lisible(necessaires),
                     taille_lisible(libres));
}

bool est_place_insuffisante(std::string_view texte) { return texte.starts_with(kPlaceInsuffisante); }

PhaseTelechargement::PhaseTelechargement(const Etat& etat, const AFaire& a_faire, const Emetteur& emettre)
    : etat_(etat),
      liste_(a_faire.fichiers),
      emettre_(emettre),
      zone_(etat.dossier),
      uniques_(regrouper(a_faire.fichiers)),
      provenances_(uniques_.size(), Provenance::Complet),
      sources_(uniques_.size()),
      // Blocks as large as the client's reads; enough kept for the downloads
      // in flight and the files still being written.
      tampons_(std::make_shared<Tampons>(size_t{256} << 10, 64)),
      places_(uniques_.size(), kEnParallele) {}

Plan PhaseTelechargement::planifier() {
  // Hashing installed files is blocking work: on the pool, waited for here.
  return taches::bloquant().executer([this] { return planifier_sur_le_pool(); }).get();
}

Plan PhaseTelechargement::planifier_sur_le_pool() {
  const auto gardes = zone_.ranger(liste_);
  lister_installes();
  Plan plan;
  octets_a_transferer_ = 0;
  for (size_t k = 0; k < uniques_.size(); ++k) {
    const auto& fichier = liste_[uniques_[k].front()];
    auto trouvee = gardes.find(ZoneTelechargement::cle(fichier));
    uint64_t garde = trouvee == gardes.end() ? 0 : trouvee->second;
    if (fichier.delta) {
      // The comparison found the patch's base installed.
      provenances_[k] = Provenance::Delta;
      ++plan.delta;
      octets_a_transferer_ += fichier.delta->taille;
      // The patch, then the file rebuilt beside it.
      octets_a_ecrire_ += fichier.delta->taille + fichier.taille * uniques_[k].size();
      plan.copie += uniques_[k].size() - 1;
      continue;
    }
    if (garde > 0) {
      provenances_[k] = Provenance::Reprise;
      ++plan.reprise;
    } else if (auto source = chercher_installe(fichier)) {
      provenances_[k] = Provenance::Copie;
      sources_[k] = std::move(*source);
      ++plan.copie;
      garde = fichier.taille;
    } else {
      ++plan.complet;
    }
    octets_a_transferer_ += fichier.taille - garde;
    // A copy may take room (no reflink here): counted as written.
    octets_a_ecrire_ += fichier.taille * uniques_[k].size() - (provenances_[k] == Provenance::Copie ? 0 : garde);
    // The other files with this content are copies of it.
    plan.copie += uniques_[k].size() - 1;
  }
  return plan;
}

Resultat<std::vector<Verifie>> PhaseTelechargement::executer() {
  LS_VERIFIER(verifier_la_place());
  annoncer();
  {
    auto vidage = vider_en_chemin();
    tout_lancer();
    attendre_les_resultats();
  }
  return conclure();
}

// Everything staged stays until the installation, and the installed files
// it replaces stay too until then: the staging area must fit whole in what
// the file system has left.
Resultat<void> PhaseTelechargement::verifier_la_place() const {
  if (octets_a_ecrire_ == 0) return {};
  auto libres = plateforme::espace_libre(etat_.dossier);
  if (libres && *libres < octets_a_ecrire_) return echec(texte_place_insuffisante(octets_a_ecrire_, *libres));
  return {};
}

void PhaseTelechargement::annoncer() {
  emettre_progression(emettre_, "telechargement", 0, liste_.size(), 0, octets_a_transferer_);
  cadence_.emplace(emettre_, etat_.delais.cadence, liste_.size(), octets_a_transferer_);
}

std::optional<VidageDeFond> PhaseTelechargement::vider_en_chemin() const {
  // Two steps' worth at least: below that the final flush is short anyway.
  if (octets_a_transferer_ < 2 * kPasVidage) return std::nullopt;
  auto cache = std::make_shared<plateforme::CacheDisque>(etat_.dossier);
  return std::optional<VidageDeFond>(
      std::in_place, [this] { return cadence_->octets_faits(); }, kPasVidage, [cache] { cache->vider(); });
}

void PhaseTelechargement::tout_lancer() {
  taches::entrelacer(uniques_.size(), kEnParallele,
                     [this](size_t k, std::function<void()> rendre_place) { demarrer(k, std::move(rendre_place)); });
}

void PhaseTelechargement::attendre_les_resultats() {
  // Every place is back; the last files may still be being written.
  std::unique_lock garde(verrou_);
  tous_finis_.wait(garde, [&] { return resultats_ == liste_.size(); });
}

Resultat<std::vector<Verifie>> PhaseTelechargement::conclure() {
  cadence_->emettre_final();
  if (deltas_.appliques > 0) {
    journal::ligne(
        std::format("[lanceur] deltas : {} fichiers refaits depuis la version installée ({} octets reçus pour {})",
                    deltas_.appliques.load(), deltas_.octets_recus.load(), deltas_.octets_evites.load()));
  }
  std::lock_guard garde(verrou_);
  if (premiere_erreur_) return echec(std::move(*premiere_erreur_));
  return std::move(verifies_);
}

void PhaseTelechargement::demarrer(size_t k, std::function<void()> rendre_place) {
  SuitesTelechargement suites;
  suites.tampons = tampons_;
  suites.transfert_fini = [this, k, rendre_place] { transfert_fini(k, rendre_place); };
  suites.resultat = [this, k, rendre_place](Resultat<Verifie> r) { resultat(k, std::move(r), rendre_place); };
  // A whole download needs nothing from the disk to start: it is sent from
  // the thread that freed the place, most often the client's event thread
  // as the previous transfer ends. Through the pool, each start queued
  // behind whatever job the pool's threads were in (up to a megabyte
  // written and hashed), once per file of thousands.
  if (provenances_[k] == Provenance::Complet) return obtenir(k, std::move(suites));
  // Looking at the staging area and hashing a kept beginning is blocking
  // work. It goes before the writes queued on the pool: a free place is a
  // transfer the network could already be doing.
  taches::bloquant().soumettre_devant(
      [this, k, suites = std::move(suites)]() mutable { obtenir(k, std::move(suites)); });
}

void PhaseTelechargement::obtenir(size_t k, SuitesTelechargement suites) {
  const auto& fichier = liste_[uniques_[k].front()];
  if (provenances_[k] == Provenance::Delta) {
    return obtenir_par_delta(etat_, fichier, zone_, *cadence_, deltas_, std::move(suites));
  }
  if (provenances_[k] == Provenance::Copie) {
    if (copier_localement(fichier, sources_[k])) {
      suites.transfert_fini();
      return suites.resultat(Verifie{fichier.chemin, zone_.partiel(fichier)});
    }
    journal::ligne(
        std::format("[lanceur] copie locale de {} impossible (fichier installé changé) : "
                    "téléchargement",
                    fichier.chemin));
    cadence_->agrandir_total(fichier.taille);
  }
  Depart depart;
  if (provenances_[k] == Provenance::Reprise) {
    if (auto repris = reprendre(fichier)) {
      if (repris->deja < fichier.taille) {
        depart = std::move(*repris);
      } else if (repris->empreinte.hex() == fichier.sha256) {
        // Complete and right: nothing to fetch.
        suites.transfert_fini();
        return suites.resultat(Verifie{fichier.chemin, zone_.partiel(fichier)});
      } else {
        journal::ligne(
            std::format("[lanceur] reprise de {} abandonnée (fichier gardé faux) : nouveau "
                        "téléchargement depuis le début",
                        fichier.chemin));
        cadence_->agrandir_total(fichier.taille);
      }
    }
  }
  // A file planned whole had no entry worth keeping (at most an empty one,
  // which the reception truncates): a removal of what is not there would
  // still take the staging folder's lock, which the other pool threads need
  // to create their entries.
  if (depart.deja == 0 && provenances_[k] != Provenance::Complet) {
    std::error_code ec;
    fs::remove(zone_.partiel(fichier), ec);
    fs::remove(zone_.validateur(fichier), ec);
  }
  telecharger_fichier(etat_, fichier, zone_, *cadence_, std::move(depart), std::move(suites));
}

std::optional<Depart> PhaseTelechargement::reprendre(const ATelecharger& fichier) const {
  auto entree = zone_.partiel(fichier);
  uint64_t garde = taille_de(entree);
  if (garde == 0 || garde > fichier.taille) return std::nullopt;
  auto empreinte = hacher_debut(entree, garde);
  if (!empreinte) return std::nullopt;
  Depart depart;
  depart.deja = garde;
  depart.empreinte = std::move(*empreinte);
  depart.validateur = zone_.lire_validateur(fichier);
  return depart;
}

void PhaseTelechargement::lister_installes() {
  std::set<uint64_t> tailles;
  for (const auto& f : liste_) tailles.insert(f.taille);
  auto fichiers = etat_.dossier / "fichiers";
  std::error_code ec;
  if (liste_.empty() || fs::is_empty(fichiers, ec)) return;
  for (fs::recursive_directory_iterator it(fichiers, ec), fin; !ec && it != fin; it.increment(ec)) {
    // Links are left alone: what they point to is not the game's.
    std::error_code e;
    if (it->is_symlink(e) || !it->is_regular_file(e)) continue;
    auto taille = it->file_size(e);
    if (!e && tailles.contains(taille)) installes_.emplace(taille, it->path());
  }
}

std::optional<std::string> PhaseTelechargement::empreinte_installee(const fs::path& chemin) const {
  {
    std::lock_guard garde(verrou_empreintes_);
    if (auto it = empreintes_.find(chemin); it != empreintes_.end()) return it->second;
  }
  std::optional<std::string> empreinte;
  if (auto e = sha256_fichier(chemin.string())) empreinte = std::move(*e);
  std::lock_guard garde(verrou_empreintes_);
  empreintes_.emplace(chemin, empreinte);
  return empreinte;
}

std::optional<fs::path> PhaseTelechargement::chercher_installe(const ATelecharger& fichier) const {
  if (fichier.taille == 0) return std::nullopt;
  auto [debut, fin] = installes_.equal_range(fichier.taille);
  for (auto it = debut; it != fin; ++it) {
    if (empreinte_installee(it->second) == fichier.sha256) return it->second;
  }
  return std::nullopt;
}

bool PhaseTelechargement::copier_localement(const ATelecharger& fichier, const fs::path& source) const {
  auto entree = zone_.partiel(fichier);
  std::error_code ec;
  fs::create_directories(entree.parent_path(), ec);
  fs::remove(zone_.validateur(fichier), ec);
  // Hashed like a download: the installed file may have changed since it was looked at.
  if (!plateforme::copier_fichier(source, entree) && taille_de(entree) == fichier.taille) {
    auto copie = hacher_debut(entree, fichier.taille);
    if (copie && copie->hex() == fichier.sha256) return true;
  }
  fs::remove(entree, ec);
  return false;
}

void PhaseTelechargement::transfert_fini(size_t k, const std::function<void()>& rendre_place) {
  bool liberer = false;
  {
    std::lock_guard garde(verrou_);
    liberer = places_.transfert_fini(k);
  }
  if (liberer) rendre_place();
}

std::vector<Resultat<Verifie>> PhaseTelechargement::disposer(size_t k, Resultat<Verifie> r) const {
  std::vector<Resultat<Verifie>> sortie;
  const auto& indices = uniques_[k];
  if (!r) {
    // A whole file that is wrong is of no use to the next attempt either.
    if (r.error() == texte_fichier_abime(liste_[indices.front()].chemin)) {
      std::error_code ec;
      fs::remove(zone_.partiel(liste_[indices.front()]), ec);
    }
    for (size_t n = 0; n < indices.size(); ++n) sortie.push_back(r);
    return sortie;
  }
  fs::path source = r->second;
  // The last path takes the entry itself; the others get copies, made first.
  for (size_t n = 0; n < indices.size(); ++n) {
    const auto& fichier = liste_[indices[n]];
    auto vers = chemin_sur(zone_.verifies(), fichier.chemin);
    std::error_code ec;
    if (!vers) {
      sortie.push_back(echec("chemin refusé"));
      continue;
    }
    const bool copie = n + 1 < indices.size();
    auto placer = [&] {
      if (copie) {
        fs::copy_file(source, *vers, fs::copy_options::overwrite_existing, ec);
      } else {
        fs::rename(source, *vers, ec);
      }
    };
    // Folders are made when the first file below them needs them: a look
    // for them before every file cost thousands of path walks per install.
    placer();
    if (ec == std::errc::no_such_file_or_directory) {
      ec.clear();
      fs::create_directories(vers->parent_path(), ec);
      if (!ec) placer();
    }
    bool validateur_possible = ZoneTelechargement::avec_validateur(fichier) || provenances_[k] != Provenance::Complet;
    if (!ec && !copie && validateur_possible) {
      std::error_code ignore;
      fs::remove(zone_.validateur(fichier), ignore);
    }
    if (ec) {
      sortie.push_back(echec(texte_disque(ec, zone_.dossier())));
    } else {
      sortie.push_back(Verifie{fichier.chemin, *vers});
    }
  }
  return sortie;
}

void PhaseTelechargement::resultat(size_t k, Resultat<Verifie> r, const std::function<void()>& rendre_place) {
  auto dispose = disposer(k, std::move(r));
  for (const auto& un : dispose) {
    if (un) cadence_->ajouter_fichier();
  }
  bool liberer = false;
  {
    std::lock_guard garde(verrou_);
    for (auto& un : dispose) {
      if (un) {
        verifies_.push_back(std::move(*un));
      } else if (!premiere_erreur_) {
        premiere_erreur_ = std::move(un).error();
      }
    }
    liberer = places_.resultat(k);
    resultats_ += dispose.size();
    if (resultats_ == liste_.size()) tous_finis_.notify_all();
  }
  if (liberer) rendre_place();
}

}  // namespace ls
