#include "installation/zone_telechargement.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "socle/sha256.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

bool hexadecimal_64(const std::string& texte) {
  if (texte.size() != 64) return false;
  for (char c : texte) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

ZoneTelechargement::ZoneTelechargement(fs::path racine) : dossier_(std::move(racine) / "telechargement") {}

std::string ZoneTelechargement::cle(const ATelecharger& fichier) {
  std::string empreinte = hexadecimal_64(fichier.sha256) ? fichier.sha256 : "x" + Sha256::de(fichier.sha256);
  return empreinte + "-" + std::to_string(fichier.taille);
}

fs::path ZoneTelechargement::partiel(const ATelecharger& fichier) const { return partiels() / cle(fichier); }

// Below a megabyte, the server's validator is not kept beside the entry.
// Writing it and removing it once installed cost two file creations and a
// deletion per file, a seventh of the processor time of a first install of
// a game of small files; and all it would save is fetching less than a
// megabyte again when the server changed the file between two attempts. A
// beginning kept without it is still resumed: the whole file's digest
// catches bytes of another version, and the file is then fetched from its
// first byte.
bool ZoneTelechargement::avec_validateur(const ATelecharger& fichier) { return fichier.taille >= (uint64_t{1} << 20); }

fs::path ZoneTelechargement::validateur(const ATelecharger& fichier) const {
  return partiels() / (cle(fichier) + ".validateur");
}

std::unordered_map<std::string, uint64_t> ZoneTelechargement::ranger(const std::vector<ATelecharger>& liste) const {
  std::error_code ec;
  std::map<std::string, const ATelecharger*> par_chemin;
  std::set<std::string> voulues;
  for (const auto& f : liste) {
    par_chemin[f.chemin] = &f;
    voulues.insert(cle(f));
  }

  // Verified files of a failed attempt (or of a run stopped before its
  // installation) are complete entries: back under their names, they cost
  // one hashing instead of a download.
  if (fs::is_directory(fs::symlink_status(verifies(), ec))) {
    for (fs::recursive_directory_iterator it(verifies(), ec), fin; !ec && it != fin; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      auto voulu = par_chemin.find(it->path().lexically_relative(verifies()).generic_string());
      if (voulu == par_chemin.end() || it->file_size(ec) != voulu->second->taille) continue;
      auto vers = partiel(*voulu->second);
      fs::create_directories(partiels(), ec);
      if (!fs::exists(fs::symlink_status(vers, ec))) fs::rename(it->path(), vers, ec);
    }
  }
  // Whatever else lies here (the verified tree, what an older launcher left)
  // is of no use to this attempt.
  std::vector<fs::path> a_retirer;
  for (fs::directory_iterator it(dossier_, ec), fin; !ec && it != fin; it.increment(ec)) {
    if (it->path().filename() == "partiels" && it->is_directory(ec) && !it->is_symlink(ec)) continue;
    a_retirer.push_back(it->path());
  }

  std::unordered_map<std::string, uint64_t> gardes;
  for (fs::directory_iterator it(partiels(), ec), fin; !ec && it != fin; it.increment(ec)) {
    std::string nom = it->path().filename().string();
    bool validateur = nom.ends_with(".validateur");
    std::string sa_cle = validateur ? nom.substr(0, nom.size() - 11) : nom;
    bool garder = voulues.contains(sa_cle) && it->is_regular_file(ec) && !it->is_symlink(ec);
    if (garder && !validateur) {
      // "<sha256>-<taille>": more bytes than the file has cannot be a beginning of it.
      uint64_t taille = std::stoull(sa_cle.substr(sa_cle.rfind('-') + 1));
      uint64_t octets = it->file_size(ec);
      garder = !ec && octets <= taille;
      if (garder) gardes.emplace(sa_cle, octets);
    }
    if (!garder) a_retirer.push_back(it->path());
  }
  for (const auto& chemin : a_retirer) {
    std::error_code ignore;
    fs::remove_all(chemin, ignore);
  }
  return gardes;
}

std::optional<std::string> ZoneTelechargement::lire_validateur(const ATelecharger& fichier) const {
  std::ifstream f(validateur(fichier), std::ios::binary);
  if (!f) return std::nullopt;
  std::string texte;
  std::getline(f, texte);
  // A header value: printable, one line, short. Anything else is ignored.
  if (texte.empty() || texte.size() > 512) return std::nullopt;
  for (unsigned char c : texte) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  return texte;
}

}  // namespace ls
