#include "protocole/fichiers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <format>

#include "installation/chemin_sur.h"
#include "protocole/plage.h"
#include "protocole/pont.h"
#include "protocole/reponses.h"
#include "protocole/types_mime.h"
#include "socle/taches.h"

namespace ls::protocole {

namespace {

ReponseJeu introuvable() { return reponse_simple(404, "text/plain", "introuvable"); }

// An open file, closed when it goes out of scope.
class Descripteur {
 public:
  explicit Descripteur(int fd) : fd_(fd) {}
  ~Descripteur() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A regular file opened for reading, with its size; nothing for anything
// else. A directory, a device or a pipe is not a game file: reading one could
// fail or never end, and even opening a pipe waits for a writer, hence
// O_NONBLOCK (no effect on the reads of a regular file).
std::optional<std::pair<std::unique_ptr<Descripteur>, uint64_t>> ouvrir(const std::filesystem::path& chemin) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  auto d = std::make_unique<Descripteur>(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::pair{std::move(d), static_cast<uint64_t>(st.st_size)};
}

// The whole content, read to its end.
std::optional<std::string> lire_tout(int fd, uint64_t taille) {
  std::string octets;
  octets.reserve(static_cast<size_t>(taille));
  char tampon[65536];
  for (;;) {
    ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return octets;
    octets.append(tampon, static_cast<size_t>(n));
  }
}

// Exactly `longueur` bytes from `debut`; nothing when the file ends sooner
// (it changed since it was measured) or cannot be read.
std::optional<std::string> lire_plage(int fd, uint64_t debut, uint64_t longueur) {
  std::string octets(static_cast<size_t>(longueur), '\0');
  for (uint64_t lus = 0; lus < longueur;) {
    ssize_t n = ::pread(fd, octets.data() + lus, static_cast<size_t>(longueur - lus), static_cast<off_t>(debut + lus));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    lus += static_cast<uint64_t>(n);
  }
  return octets;
}

ReponseJeu reponse_partielle(std::string type, std::string corps, std::pair<uint64_t, uint64_t> plage,
                             uint64_t taille) {
  ReponseJeu r;
  r.statut = 206;
  r.entetes = {{"Content-Type", std::move(type)},
               {"Accept-Ranges", "bytes"},
               {"Content-Range", std::format("bytes {}-{}/{}", plage.first, plage.second, taille)}};
  r.corps = std::move(corps);
  return r;
}

ReponseJeu reponse_fichier(const std::filesystem::path& chemin, std::string octets,
                           const std::optional<std::string>& plage, Injection injection) {
  std::string type = type_contenu(chemin);
  if (injection == Injection::Pont) return reponse_simple(200, std::move(type), injecter_pont(octets));

  ReponseJeu r;
  const uint64_t taille = octets.size();
  if (auto p = plage ? plage_octets(*plage, taille) : std::nullopt) {
    return reponse_partielle(std::move(type), octets.substr(p->first, p->second - p->first + 1), *p, taille);
  }
  r.statut = 200;
  r.entetes = {{"Content-Type", std::move(type)}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-cache"}};
  r.corps = std::move(octets);
  return r;
}

// The answer for a file, or nothing when it cannot be read as a regular file.
// A range is read alone, not cut out of the whole file: a game streaming a
// large file in small pieces would otherwise read all of it for each piece.
std::optional<ReponseJeu> servir(const std::filesystem::path& chemin, const std::optional<std::string>& plage,
                                 Injection injection) {
  auto ouvert = ouvrir(chemin);
  if (!ouvert) return std::nullopt;
  const int fd = ouvert->first->fd();
  if (plage && injection == Injection::Aucune) {
    if (auto p = plage_octets(*plage, ouvert->second)) {
      if (auto octets = lire_plage(fd, p->first, p->second - p->first + 1)) {
        return reponse_partielle(type_contenu(chemin), std::move(*octets), *p, ouvert->second);
      }
      // Shorter than measured: it is being replaced; the whole read below
      // answers from what is there now, as for any other request.
    }
  }
  auto octets = lire_tout(fd, ouvert->second);
  if (!octets) return std::nullopt;
  return reponse_fichier(chemin, std::move(*octets), plage, injection);
}

}  // namespace

std::optional<std::string> valeur_plage(const http::Entetes& entetes) {
  auto it =
      std::find_if(entetes.begin(), entetes.end(), [](const auto& e) { return http::meme_nom(e.first, "range"); });
  if (it == entetes.end()) return std::nullopt;
  const std::string& v = it->second;
  bool visible = std::all_of(v.begin(), v.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
  if (!visible) return std::nullopt;
  return v;
}

void servir_fichier(const std::string& cle, std::optional<std::string> plage, Injection injection,
                    std::shared_ptr<const Etat> etat, Repondeur repondeur) {
  auto chemin = chemin_sur(etat->dossier / "fichiers", cle);
  if (!chemin) {
    repondeur(reponse_simple(400, "text/plain", "chemin refuse"));
    return;
  }
  // Whatever happens on the worker (even running out of memory), the page
  // gets its one answer; exceptions stop here.
  auto travail = [chemin = std::move(*chemin), plage = std::move(plage), injection, repondeur]() mutable {
    std::optional<ReponseJeu> reponse;
    try {
      reponse = servir(chemin, plage, injection);
    } catch (...) {
      reponse.reset();
    }
    repondeur(reponse ? std::move(*reponse) : introuvable());
  };
  try {
    taches::bloquant().soumettre(std::move(travail));
  } catch (...) {
    repondeur(introuvable());
  }
}

}  // namespace ls::protocole
