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

// The whole content of a regular file, or nothing. A directory, a device or
// a pipe is not a game file: reading one could fail or never end, and even
// opening a pipe waits for a writer, hence O_NONBLOCK (no effect on the
// reads of a regular file).
std::optional<std::string> lire_fichier(const std::filesystem::path& chemin) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> contenu;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string octets;
    octets.reserve(static_cast<size_t>(st.st_size));
    char tampon[65536];
    for (;;) {
      ssize_t n = ::read(fd, tampon, sizeof tampon);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        contenu = std::move(octets);
        break;
      }
      octets.append(tampon, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return contenu;
}

ReponseJeu reponse_fichier(const std::filesystem::path& chemin, std::string octets,
                           const std::optional<std::string>& plage, Injection injection) {
  std::string type = type_contenu(chemin);
  if (injection == Injection::Pont) return reponse_simple(200, std::move(type), injecter_pont(octets));

  ReponseJeu r;
  const uint64_t taille = octets.size();
  if (auto p = plage ? plage_octets(*plage, taille) : std::nullopt) {
    auto [premier, dernier] = *p;
    r.statut = 206;
    r.entetes = {{"Content-Type", std::move(type)},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Range", std::format("bytes {}-{}/{}", premier, dernier, taille)}};
    r.corps = octets.substr(premier, dernier - premier + 1);
    return r;
  }
  r.statut = 200;
  r.entetes = {{"Content-Type", std::move(type)}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-cache"}};
  r.corps = std::move(octets);
  return r;
}

}  // namespace

std::optional<std::string> valeur_plage(const http::Entetes& entetes) {
  auto it = std::find_if(entetes.begin(), entetes.end(), [](const auto& e) { return http::meme_nom(e.first, "range"); });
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
      if (auto octets = lire_fichier(chemin)) {
        reponse = reponse_fichier(chemin, std::move(*octets), plage, injection);
      }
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
