/*
 * Reads and writes the small JSON record naming the installed build, and uses it to decide whether
 * the game can be opened as it is. Reading passes from the capped file read through a UTF-8 check
 * to the parser, and a failure at any of these stages comes out as no record. Writing goes through
 * a temporary file in the same folder, which takes the final name only once its bytes are flushed.
 */
#include "installation/installe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "socle/disque.h"
#include "socle/encodage.h"
#include "socle/json.h"

namespace ls {
namespace {
// The records hold one short member each; anything larger is not ours.
constexpr size_t kTailleMaxInstalle = 1 << 20;
}  // namespace

std::optional<std::string> lire_petit_fichier(const std::filesystem::path& chemin) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string texte;
  char bloc[4096];
  for (;;) {
    ssize_t n = ::read(fd, bloc, sizeof bloc);
    if (n < 0 && errno == EINTR) continue;
    // The negative case is tested first, since the cast would turn it into a huge size. The cap is
    // checked before appending: exactly 1 MiB passes, one byte more refuses the whole file.
    if (n < 0 || texte.size() + static_cast<size_t>(n) > kTailleMaxInstalle) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    texte.append(bloc, static_cast<size_t>(n));
  }
  ::close(fd);
  return texte;
}

Resultat<Installe> analyser_installe(std::string_view texte) {
  LS_ESSAYER(document, json::analyser(texte));
  LS_ESSAYER(valeurs, json::champs(document, "Installe", {{"build"}}));
  LS_ESSAYER(build, json::lire_chaine(*valeurs[0]));
  return Installe{std::move(build)};
}

std::optional<Installe> lire_installe(const std::filesystem::path& racine) {
  auto texte = lire_petit_fichier(racine / "installe.json");
  if (!texte || !encodage::utf8_valide(*texte)) return std::nullopt;
  auto installe = analyser_installe(*texte);
  if (!installe) return std::nullopt;
  return std::move(*installe);
}

bool jeu_a_jour(const Etat& etat, const Version& version) {
  auto installe = lire_installe(etat.dossier);
  if (!installe) return false;
  std::error_code ec;
  // With the error code overload, a missing or unreadable page counts as not up to date instead of
  // throwing.
  if (!std::filesystem::is_regular_file(etat.dossier / "fichiers" / "index.html", ec)) return false;
  return installe->build == version.build;
}

Resultat<void> ecrire_installe(const std::filesystem::path& racine, std::string_view build) {
  return ecrire_dans_racine(racine, "installe.json", R"({"build":)" + json::litteral(build) + "}");
}

Resultat<void> ecrire_dans_racine(const std::filesystem::path& racine, std::string_view nom, std::string_view texte) {
  auto chemin = racine / nom;
  // Written aside, flushed, then renamed: after a power cut the record is
  // either absent or whole, and it never reaches the disk before its bytes.
  auto provisoire = racine / (std::string(nom) + ".nouveau");
  auto erreur = [&](int e) {
    std::error_code ec(e, std::system_category());
    return echec(manque_de_place(ec) ? texte_manque_de_place(racine) : ec.message());
  };
  int fd = ::open(provisoire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return erreur(errno);
  // The error number is taken by value because close and remove may overwrite errno before the
  // text is made.
  auto abandonner = [&](int e) {
    if (fd >= 0) ::close(fd);
    std::error_code ignore;
    std::filesystem::remove(provisoire, ignore);
    return erreur(e);
  };
  std::string_view reste = texte;
  while (!reste.empty()) {
    ssize_t n = ::write(fd, reste.data(), reste.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandonner(errno);
    // A write may take only part: 10 bytes of 25 leave 15 for the next turn.
    reste.remove_prefix(static_cast<size_t>(n));
  }
  if (auto e = disque().synchroniser(fd, provisoire)) return abandonner(e.value());
  int ferme = ::close(fd);
  // Cleared before the check so that abandonner cannot close the same descriptor twice.
  fd = -1;
  if (ferme != 0) return abandonner(errno);
  if (auto e = disque().renommer(provisoire, chemin)) return abandonner(e.value());
  // The temporary name is gone after the rename, so there is nothing left for abandonner to
  // remove.
  if (auto e = disque().synchroniser_dossier(racine)) return erreur(e.value());
  return {};
}

}  // namespace ls
