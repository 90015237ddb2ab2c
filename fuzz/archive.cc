// The launcher archive's validation and unpacking, on any bytes (a tar,
// gzip-compressed or not). Whatever the archive holds, nothing may appear
// outside the destination, nor any link leading out of it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "commun.h"
#include "maj/archive.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemoin = "à ne pas toucher";

const fs::path& base() {
  static const fs::path chemin = fs::temp_directory_path() / ("ls-fuzz-archive-" + std::to_string(::getpid()));
  return chemin;
}

// Directories unpacked with mode 0 stay removable by a user who is not root.
void ouvrir_tout(const fs::path& dossier) {
  ::chmod(dossier.c_str(), 0700);
  std::error_code ec;
  for (fs::directory_iterator it(dossier, ec), fin; !ec && it != fin; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ouvrir_tout(it->path());
  }
}

void vider(const fs::path& dossier) {
  std::error_code ec;
  if (fs::exists(dossier, ec)) ouvrir_tout(dossier);
  fs::remove_all(dossier, ec);
}

std::string lire(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Where an absolute path leads, every link followed as the system would,
// even when its end does not exist; nothing after too many links (a loop).
std::optional<fs::path> destination(const fs::path& chemin, int& sauts) {
  fs::path courant = "/";
  for (const auto& composant : chemin.relative_path()) {
    if (composant.empty() || composant == ".") continue;
    if (composant == "..") {
      courant = courant.parent_path();
      continue;
    }
    fs::path suivant = courant / composant;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(suivant, ec))) {
      courant = suivant;
      continue;
    }
    if (++sauts > 40) return std::nullopt;
    auto cible = fs::read_symlink(suivant, ec);
    auto r = destination(cible.is_absolute() ? cible : courant / cible, sauts);
    if (!r) return r;
    courant = *r;
  }
  return courant;
}

bool dessous(const fs::path& chemin, const fs::path& racine) {
  auto r = chemin.lexically_relative(racine);
  return !r.empty() && *r.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A sparse entry may claim any size: a write past the limit fails instead of filling the disk.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limite{64 << 20, 64 << 20};
  ::setrlimit(RLIMIT_FSIZE, &limite);
  vider(base());
  fs::create_directories(base() / "dehors");
  std::ofstream(base() / "dehors" / "temoin") << kTemoin;
  std::atexit([] { vider(base()); });
  return 0;
}

// Mutations keep tar headers readable: each 512-byte block holding the ustar
// magic gets its checksum recomputed, or libarchive would stop at the header.
extern "C" size_t LLVMFuzzerMutate(uint8_t* octets, size_t taille, size_t max);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* octets, size_t taille, size_t max, unsigned int) {
  taille = LLVMFuzzerMutate(octets, taille, max);
  for (size_t p = 0; p + 512 <= taille; p += 512) {
    uint8_t* entete = octets + p;
    if (std::memcmp(entete + 257, "ustar", 5) != 0) continue;
    std::memset(entete + 148, ' ', 8);
    unsigned somme = 0;
    for (size_t i = 0; i < 512; ++i) somme += entete[i];
    char champ[8];
    std::snprintf(champ, sizeof champ, "%06o", somme & 0777777);
    std::memcpy(entete + 148, champ, 7);  // six digits and a NUL, the space stays
  }
  return taille;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  const fs::path dest = base() / "dest";
  vider(dest);
  fs::create_directories(dest);
  (void)ls::maj::deballer(ls::fuzz::texte(octets, taille), dest);

  // Nothing beside the destination.
  size_t voisins = 0;
  for (const auto& e : fs::directory_iterator(base())) {
    ++voisins;
    LS_EXIGER(e.path().filename() == "dest" || e.path().filename() == "dehors");
  }
  LS_EXIGER(voisins == 2);
  struct stat st {};
  LS_EXIGER(::lstat((base() / "dehors" / "temoin").c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1);
  LS_EXIGER(lire(base() / "dehors" / "temoin") == kTemoin);
  LS_EXIGER(std::distance(fs::directory_iterator(base() / "dehors"), fs::directory_iterator()) == 1);

  // No link leads out of the destination, however it is reached.
  ouvrir_tout(dest);
  const auto racine = fs::canonical(dest);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dest, ec), fin; !ec && it != fin; it.increment(ec)) {
    if (!it->is_symlink()) continue;
    int sauts = 0;
    auto cible = destination(racine / it->path().lexically_relative(dest), sauts);
    if (!cible) continue;  // a loop of links leads nowhere
    if (!dessous(*cible, racine)) {
      std::fprintf(stderr, "lien sortant : %s -> %s\n", it->path().c_str(), cible->c_str());
      LS_EXIGER(dessous(*cible, racine));
    }
  }
  return 0;
}
