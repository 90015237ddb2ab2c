#include "installation/publication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <format>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "installation/chemin_sur.h"
#include "installation/delta.h"
#include "installation/installe.h"
#include "installation/nom_empreinte.h"
#include "installation/publication_signee.h"
#include "socle/disque.h"
#include "socle/encodage.h"
#include "socle/json.h"
#include "socle/sha256.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// Component by component, on paths already made canonical.
bool contient(const fs::path& dossier, const fs::path& chemin) {
  return std::mismatch(dossier.begin(), dossier.end(), chemin.begin(), chemin.end()).first == dossier.end();
}

Resultat<void> verifier_dossiers(const fs::path& build, const fs::path& sortie) {
  std::error_code ec;
  auto statut = fs::status(build, ec);
  if (!fs::exists(statut)) return echec(std::format("dossier du build introuvable : {}", build.string()));
  if (!fs::is_directory(statut)) return echec(std::format("le build n'est pas un dossier : {}", build.string()));
  auto b = fs::canonical(build, ec);
  if (ec) return echec(std::format("dossier du build illisible : {} : {}", build.string(), ec.message()));
  auto s = fs::weakly_canonical(sortie, ec);
  if (ec) return echec(std::format("dossier de sortie inutilisable : {} : {}", sortie.string(), ec.message()));
  if (!s.has_filename()) s = s.parent_path();  // "sortie/" names the same folder as "sortie"
  // Writing into the build would publish the output inside itself next time,
  // or overwrite the very files being read.
  if (contient(b, s))
    return echec(std::format("le dossier de sortie est dans le dossier du build : {}", sortie.string()));
  if (contient(s, b))
    return echec(std::format("le dossier du build est dans le dossier de sortie : {}", build.string()));
  return {};
}

// Every regular file of the build, by relative path; refuses anything the launcher would not install.
Resultat<std::vector<std::string>> inventorier(const fs::path& build) {
  std::vector<std::string> chemins;
  std::error_code ec;
  fs::recursive_directory_iterator it(build, fs::directory_options::none, ec), fin;
  for (; !ec && it != fin; it.increment(ec)) {
    std::string relatif = it->path().lexically_relative(build).generic_string();
    auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::directory) continue;
    if (!encodage::utf8_valide(relatif)) {
      return echec(std::format("nom de fichier qui n'est pas de l'UTF-8 : {}", encodage::utf8_lossy(relatif)));
    }
    if (type == fs::file_type::symlink) return echec(std::format("lien symbolique refusé dans le build : {}", relatif));
    if (type != fs::file_type::regular) return echec(std::format("fichier spécial refusé dans le build : {}", relatif));
    if (!chemin_sur("/", relatif)) return echec(std::format("nom refusé par le launcher : {}", relatif));
    if (relatif == "version.json" || relatif == "manifeste.json" || relatif == kNomSignature) {
      return echec(std::format("nom réservé aux documents du serveur : {}", relatif));
    }
    chemins.push_back(std::move(relatif));
  }
  if (ec) return echec(std::format("lecture du dossier du build impossible : {}", ec.message()));
  return chemins;
}

// Holds a descriptor and closes it once.
struct Descripteur {
  int fd = -1;
  ~Descripteur() {
    if (fd >= 0) ::close(fd);
  }
  int fermer() {
    int r = ::close(fd);
    fd = -1;
    return r;
  }
};

std::string erreur_ecriture(const fs::path& chemin, std::string_view message) {
  return std::format("écriture impossible : {} : {}", chemin.string(), message);
}

// "sortie", "./sortie/" and "/…/sortie" name one folder.
fs::path dossier_absolu(const fs::path& chemin) {
  std::error_code ec;
  fs::path absolu = fs::absolute(chemin, ec).lexically_normal();
  if (ec) absolu = chemin.lexically_normal();
  if (!absolu.has_filename() && absolu.has_relative_path()) absolu = absolu.parent_path();
  return absolu;
}

// The folders of the output whose names changed, flushed before anything
// that points to their files is published.
class Renommages {
 public:
  explicit Renommages(const fs::path& sortie) : sortie_(dossier_absolu(sortie)) {}

  // A new name in `destination`'s folder, and any folder made above it up to the output's own.
  void noter(const fs::path& destination) {
    for (fs::path d = dossier_absolu(destination.parent_path());; d = d.parent_path()) {
      dossiers_.insert(d);
      if (d == sortie_.parent_path() || !d.has_relative_path()) break;
    }
  }

  Resultat<void> synchroniser() {
    for (const auto& d : dossiers_) {
      if (auto e = disque().synchroniser_dossier(d)) return echec(erreur_ecriture(d, e.message()));
    }
    dossiers_.clear();
    return {};
  }

 private:
  fs::path sortie_;
  std::set<fs::path> dossiers_;
};

// Writes `destination` through a temporary file of the same directory,
// flushed, then renames it into place; `remplir` writes the content into the
// descriptor.
Resultat<void> ecrire_par_renommage(const fs::path& destination, const std::function<Resultat<void>(int)>& remplir,
                                    Renommages& renommages) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return echec(erreur_ecriture(destination.parent_path(), ec.message()));
  auto temporaire = destination.parent_path() / std::format(".{}.publier~", destination.filename().string());
  Descripteur d{::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (d.fd < 0) return echec(erreur_ecriture(temporaire, std::strerror(errno)));
  auto rempli = remplir(d.fd);
  // A server that copies the folder after a power cut must not find the
  // name with no data behind it.
  if (rempli) {
    if (auto e = disque().synchroniser(d.fd, temporaire)) rempli = echec(erreur_ecriture(temporaire, e.message()));
  }
  if (rempli && d.fermer() != 0) rempli = echec(erreur_ecriture(temporaire, std::strerror(errno)));
  if (rempli) {
    if (auto e = disque().renommer(temporaire, destination)) rempli = echec(erreur_ecriture(destination, e.message()));
  }
  if (rempli) {
    renommages.noter(destination);
  } else {
    fs::remove(temporaire, ec);
  }
  return rempli;
}

Resultat<void> ecrire_tout(int fd, std::string_view octets, const fs::path& chemin) {
  while (!octets.empty()) {
    ssize_t n = ::write(fd, octets.data(), octets.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return echec(erreur_ecriture(chemin, std::strerror(errno)));
    octets.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Resultat<std::string> lire_fichier_entier(const fs::path& chemin) {
  Descripteur d{::open(chemin.c_str(), O_RDONLY | O_CLOEXEC)};
  if (d.fd < 0) return echec(std::strerror(errno));
  std::string texte;
  std::vector<char> bloc(65536);
  for (;;) {
    ssize_t n = ::read(d.fd, bloc.data(), bloc.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return echec(std::strerror(errno));
    if (n == 0) return texte;
    texte.append(bloc.data(), static_cast<size_t>(n));
  }
}

// Copies one file, hashing what is written, so that the manifest describes
// exactly the published bytes even if the build changes meanwhile.
Resultat<Entree> copier(const fs::path& source, const std::string& relatif, const fs::path& destination,
                        Renommages& renommages) {
  // Not following links, and not waiting on a pipe put there since the inventory.
  Descripteur entree{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (entree.fd < 0) return echec(std::format("lecture impossible : {} : {}", relatif, std::strerror(errno)));
  struct stat etat_source {};
  if (::fstat(entree.fd, &etat_source) != 0 || !S_ISREG(etat_source.st_mode)) {
    return echec(std::format("fichier spécial refusé dans le build : {}", relatif));
  }
  Sha256 empreinte;
  uint64_t taille = 0;
  LS_VERIFIER(ecrire_par_renommage(
      destination,
      [&](int sortie) -> Resultat<void> {
        std::vector<char> bloc(65536);
        for (;;) {
          ssize_t n = ::read(entree.fd, bloc.data(), bloc.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return echec(std::format("lecture impossible : {} : {}", relatif, std::strerror(errno)));
          if (n == 0) return {};
          std::string_view morceau(bloc.data(), static_cast<size_t>(n));
          empreinte.ajouter(morceau);
          taille += morceau.size();
          LS_VERIFIER(ecrire_tout(sortie, morceau, destination));
        }
      },
      renommages));
  return Entree{taille, empreinte.hex()};
}

// An earlier publication: its manifest, and its files that the new build
// no longer has, by the keys of their names without their content hash.
struct Precedente {
  fs::path dossier;
  Manifeste manifeste;
  std::map<std::string, std::vector<std::string>> disparus;
};

Resultat<std::vector<Precedente>> lire_precedentes(const std::vector<fs::path>& depuis,
                                                   const std::vector<std::string>& chemins) {
  std::set<std::string_view> nouveaux(chemins.begin(), chemins.end());
  std::vector<Precedente> precedentes;
  for (const auto& dossier : depuis) {
    auto texte = lire_fichier_entier(dossier / "manifeste.json");
    if (!texte)
      return echec(std::format("publication précédente illisible : {} : {}", dossier.string(), texte.error()));
    auto manifeste = analyser_manifeste(*texte);
    if (!manifeste) {
      return echec(std::format("publication précédente illisible : {} : {}", dossier.string(), manifeste.error()));
    }
    Precedente p{dossier, std::move(*manifeste), {}};
    for (const auto& [chemin, entree] : p.manifeste.fichiers) {
      if (nouveaux.contains(chemin)) continue;
      for (auto& cle : cles_hors_empreinte(chemin)) p.disparus[std::move(cle)].push_back(chemin);
    }
    precedentes.push_back(std::move(p));
  }
  return precedentes;
}

// The earlier version of `chemin` in `p`: at the same path, else the one
// file gone from the build whose name differs only by its content hash.
std::optional<std::string> version_precedente(const Precedente& p, const std::string& chemin) {
  if (p.manifeste.fichiers.contains(chemin)) return chemin;
  std::set<std::string> candidats;
  for (const auto& cle : cles_hors_empreinte(chemin)) {
    if (auto it = p.disparus.find(cle); it != p.disparus.end()) candidats.insert(it->second.begin(), it->second.end());
  }
  if (candidats.size() != 1) return std::nullopt;
  return *candidats.begin();
}

// A patch written, and the digest of the bytes it was made for: the entry
// lists it only if the copy of the file has that digest too.
struct DeltaPrevu {
  Delta delta;
  std::string cible;
};

// Makes and writes the patches of one file of the build from each earlier publication.
Resultat<std::vector<DeltaPrevu>> preparer_deltas(const fs::path& fichier, const std::string& chemin,
                                                  const std::vector<Precedente>& precedentes, const fs::path& sortie,
                                                  Renommages& renommages, BilanPublication& bilan) {
  std::vector<DeltaPrevu> prevus;
  std::optional<std::string> nouveau;
  std::string empreinte_nouveau;
  std::set<std::string> bases;
  for (const auto& p : precedentes) {
    auto depuis = version_precedente(p, chemin);
    if (!depuis) continue;
    const auto& ancienne = p.manifeste.fichiers.at(*depuis);
    auto source = chemin_sur(p.dossier, *depuis);
    if (!source || ancienne.taille > delta::kFenetreMax) continue;
    if (!nouveau) {
      std::error_code ec;
      if (fs::file_size(fichier, ec) > delta::kFenetreMax || ec) return prevus;
      auto lu = lire_fichier_entier(fichier);
      if (!lu) return echec(std::format("lecture impossible : {} : {}", chemin, lu.error()));
      nouveau = std::move(*lu);
      empreinte_nouveau = Sha256::de(*nouveau);
    }
    if (ancienne.sha256 == empreinte_nouveau) continue;  // unchanged since that build
    auto vieux = lire_fichier_entier(*source);
    if (!vieux) {
      return echec(
          std::format("fichier de la publication précédente illisible : {} : {}", source->string(), vieux.error()));
    }
    // The patch applies to these very bytes, whatever that manifest says of them.
    auto base = Sha256::de(*vieux);
    if (base == empreinte_nouveau || !bases.insert(base).second) continue;
    LS_ESSAYER(patch, delta::creer(*vieux, *nouveau));
    if (!delta_utile(patch.size(), nouveau->size())) {
      ++bilan.deltas_ecartes;
      continue;
    }
    auto publie = chemin_delta(base, empreinte_nouveau);
    auto destination = *chemin_sur(sortie, publie);
    LS_VERIFIER(ecrire_par_renommage(
        destination, [&](int fd) { return ecrire_tout(fd, patch, destination); }, renommages));
    prevus.push_back({Delta{base, vieux->size(), *depuis, publie, patch.size(), Sha256::de(patch)}, empreinte_nouveau});
  }
  return prevus;
}

}  // namespace

std::string chemin_delta(std::string_view base, std::string_view cible) {
  return std::format("deltas/{}/{}.zst", base, cible);
}

std::string texte_manifeste(std::string_view build, const Fichiers& fichiers) {
  std::string texte = std::format("{{\"build\":{},\"fichiers\":{{", json::litteral(build));
  bool premier = true;
  for (const auto& [chemin, entree] : fichiers) {
    texte += std::format("{}\n{}:{{\"taille\":{},\"sha256\":\"{}\"", premier ? "" : ",", json::litteral(chemin),
                         entree.taille, entree.sha256);
    if (!entree.deltas.empty()) {
      texte += ",\"deltas\":[";
      for (size_t i = 0; i < entree.deltas.size(); ++i) {
        const auto& d = entree.deltas[i];
        texte += std::format(
            "{}{{\"base\":\"{}\",\"tailleBase\":{},\"depuis\":{},\"chemin\":{},\"taille\":{},\"sha256\":\"{}\"}}",
            i ? "," : "", d.base, d.taille_base, json::litteral(d.depuis), json::litteral(d.chemin), d.taille,
            d.sha256);
      }
      texte += "]";
    }
    texte += "}";
    premier = false;
  }
  return texte + "\n}}\n";
}

Resultat<std::optional<uint64_t>> serie_publiee(const fs::path& sortie) {
  auto chemin = sortie / kNomSignature;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(chemin, ec))) return std::optional<uint64_t>{};
  auto illisible = [&](std::string_view raison) {
    return echec(std::format("signature déjà publiée illisible : {} : {} (donner la série avec --serie)",
                             chemin.string(), raison));
  };
  auto texte = lire_petit_fichier(chemin);
  if (!texte) return illisible("lecture impossible");
  auto lue = minisign::analyser_signature(*texte);
  if (!lue) return illisible(lue.error());
  auto champs = lire_champs_signes(lue->commentaire);
  if (!champs) return illisible(champs.error());
  return std::optional<uint64_t>{champs->serie};
}

namespace {

// The signature file of `manifeste` (its exact bytes) for `build`.
Resultat<std::pair<std::string, BilanSignature>> signer_manifeste(std::string_view manifeste, std::string_view build,
                                                                  uint64_t serie, const ReglagesSignature& signature) {
  // The trusted comment is one line of tab-separated fields.
  if (build.find_first_of("\t\r\n") != std::string_view::npos) {
    return echec("un identifiant de build signé ne peut contenir ni tabulation ni fin de ligne");
  }
  if (signature.validite_jours < 1) return echec("la validité d'une signature est d'au moins un jour");
  auto expire = texte_rfc3339(signature.maintenant + std::chrono::days(signature.validite_jours));
  BilanSignature bilan{std::string(build), serie, expire};
  auto texte = signer_minisign(signature.cle, manifeste, commentaire_signe(build, serie, expire),
                               std::format("publication du build {} (série {})", build, serie));
  return std::pair{std::move(texte), std::move(bilan)};
}

}  // namespace

Resultat<BilanSignature> resigner(const fs::path& sortie, const ReglagesSignature& signature) {
  auto chemin = sortie / "manifeste.json";
  auto manifeste = lire_fichier_entier(chemin);
  if (!manifeste) return echec(std::format("manifeste publié illisible : {} : {}", chemin.string(), manifeste.error()));
  LS_ESSAYER(lu, analyser_manifeste(*manifeste));
  uint64_t serie = 0;
  if (signature.serie) {
    serie = *signature.serie;
  } else {
    LS_ESSAYER(precedente, serie_publiee(sortie));
    if (!precedente)
      return echec(std::format("aucune signature dans {} : donner la série avec --serie", sortie.string()));
    serie = *precedente;
  }
  LS_ESSAYER(signe, signer_manifeste(*manifeste, lu.build, serie, signature));
  Renommages renommages(sortie);
  auto destination = sortie / kNomSignature;
  LS_VERIFIER(ecrire_par_renommage(
      destination, [&](int fd) { return ecrire_tout(fd, signe.first, destination); }, renommages));
  LS_VERIFIER(renommages.synchroniser());
  return std::move(signe.second);
}

Resultat<BilanPublication> publier_build(const fs::path& build, std::string_view identifiant, const fs::path& sortie,
                                         const ReglagesSignature* signature, const std::vector<fs::path>& depuis) {
  if (identifiant.empty()) return echec("identifiant du build vide");
  if (!encodage::utf8_valide(identifiant)) return echec("l'identifiant du build n'est pas de l'UTF-8");
  uint64_t serie = 0;
  if (signature) {
    if (signature->serie) {
      serie = *signature->serie;
    } else {
      LS_ESSAYER(precedente, serie_publiee(sortie));
      if (precedente && *precedente == UINT64_MAX) return echec("série précédente au maximum : donner --serie");
      serie = precedente ? *precedente + 1 : 1;
    }
  }
  LS_VERIFIER(verifier_dossiers(build, sortie));
  LS_ESSAYER(chemins, inventorier(build));
  if (!depuis.empty()) {
    for (const auto& relatif : chemins) {
      if (relatif.starts_with("deltas/")) return echec(std::format("nom réservé aux deltas : {}", relatif));
    }
  }
  LS_ESSAYER(precedentes, lire_precedentes(depuis, chemins));

  Fichiers fichiers;
  BilanPublication bilan;
  Renommages renommages(sortie);
  // Every patch before any file is copied: an earlier publication may be
  // the output folder itself, whose files the copies replace.
  std::map<std::string, std::vector<DeltaPrevu>> deltas;
  if (!precedentes.empty()) {
    for (const auto& relatif : chemins) {
      LS_ESSAYER(prevus, preparer_deltas(build / relatif, relatif, precedentes, sortie, renommages, bilan));
      if (!prevus.empty()) deltas[relatif] = std::move(prevus);
    }
  }
  for (const auto& relatif : chemins) {
    LS_ESSAYER(entree, copier(build / relatif, relatif, *chemin_sur(sortie, relatif), renommages));
    bilan.octets += entree.taille;
    if (auto it = deltas.find(relatif); it != deltas.end()) {
      for (auto& prevu : it->second) {
        // A file changed since its patch was made is published without it.
        if (prevu.cible != entree.sha256) continue;
        ++bilan.deltas;
        bilan.octets_deltas += prevu.delta.taille;
        entree.deltas.push_back(std::move(prevu.delta));
      }
    }
    fichiers.insert_or_assign(relatif, std::move(entree));
  }
  bilan.fichiers = fichiers.size();

  // Each document reaches the disk after what it points to: the files
  // (data and names) before the manifest, the manifest before the version.
  auto ecrire_document = [&](std::string_view nom, const std::string& texte) -> Resultat<void> {
    LS_VERIFIER(renommages.synchroniser());
    auto chemin = sortie / nom;
    LS_VERIFIER(ecrire_par_renommage(
        chemin, [&](int fd) { return ecrire_tout(fd, texte, chemin); }, renommages));
    return renommages.synchroniser();
  };
  // The manifest before the version: launchers follow version.json.
  std::string manifeste = texte_manifeste(identifiant, fichiers);
  std::optional<std::pair<std::string, BilanSignature>> signe;
  if (signature) {
    LS_ESSAYER(s, signer_manifeste(manifeste, identifiant, serie, *signature));
    signe = std::move(s);
  }
  LS_VERIFIER(ecrire_document("manifeste.json", manifeste));
  // The signature too: a launcher with a key follows version.json only once both are there.
  if (signe) {
    LS_VERIFIER(ecrire_document(kNomSignature, signe->first));
    bilan.signature = std::move(signe->second);
  }
  LS_VERIFIER(ecrire_document("version.json", std::format("{{\"build\":{}}}\n", json::litteral(identifiant))));
  return bilan;
}

}  // namespace ls
