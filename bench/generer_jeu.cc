// generer-jeu: writes a synthetic game for the update benchmark.
//
//   generer-jeu <dossier> <petit|gros> <liste.tsv> [--build <id>]
//
// "petit" is about 2000 files and 300 MiB of mixed sizes (many small files,
// some medium, a few of several MiB); "gros" is about 200 files and 1.6 GiB,
// one of them of 1 GiB. The bytes come from a seeded generator, so two runs
// write the same game, and they are incompressible, so no transport can make
// them smaller than they are.
//
// The list file gets one line per game file: the URL-encoded path (as the
// launcher writes it in its requests), the path, the size and the SHA-256.
// With --build, the folder is also laid out as a published build:
// manifeste.json then version.json, for when the studio's publishing tool is
// not at hand.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socle/encodage.h"
#include "socle/json.h"
#include "socle/sha256.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kKio = 1024;
constexpr uint64_t kMio = 1024 * kKio;

struct Fichier {
  std::string chemin;
  uint64_t taille;
  uint64_t graine;
};

uint64_t splitmix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::vector<Fichier> plan(std::string_view jeu) {
  std::vector<Fichier> fichiers;
  fichiers.push_back({"index.html", 2 * kKio, 1});
  uint64_t x = jeu == "petit" ? 0x5111A6E : 0x6505;
  if (jeu == "petit") {
    for (uint64_t i = 0; i < 2000; ++i) {
      const uint64_t r = splitmix(x);
      const uint64_t classe = i % 100;
      const uint64_t taille = classe < 70   ? 512 + r % (32 * kKio)
                              : classe < 95 ? 32 * kKio + r % (256 * kKio)
                                            : kMio + r % (2 * kMio);
      // A few names that must be percent-encoded in URLs, as real games have.
      std::string chemin = i % 97 == 0
                               ? std::format("niveaux/carte é+{}@v1.dat", i)
                               : std::format("donnees/lot-{:02}/sous-{}/fichier-{:04}.bin", i % 16, (i / 16) % 8, i);
      fichiers.push_back({std::move(chemin), taille, r});
    }
  } else {
    fichiers.push_back({"gros/monde.pak", 1024 * kMio, splitmix(x)});
    for (uint64_t i = 0; i < 199; ++i) {
      const uint64_t r = splitmix(x);
      fichiers.push_back({std::format("textures/t{:03}.bin", i), kMio + r % (4 * kMio), r});
    }
  }
  return fichiers;
}

// Writes the file and gives its digest.
std::optional<std::string> ecrire(const fs::path& chemin, const Fichier& f, std::vector<uint64_t>& tampon) {
  std::error_code ec;
  fs::create_directories(chemin.parent_path(), ec);
  std::FILE* sortie = std::fopen(chemin.c_str(), "wb");
  if (!sortie) return std::nullopt;
  ls::Sha256 sha;
  uint64_t etat = f.graine;
  for (uint64_t reste = f.taille; reste > 0;) {
    const uint64_t n = std::min<uint64_t>(reste, tampon.size() * sizeof(uint64_t));
    for (size_t i = 0; i < (n + 7) / 8; ++i) tampon[i] = splitmix(etat);
    const std::string_view octets(reinterpret_cast<const char*>(tampon.data()), n);
    sha.ajouter(octets);
    if (std::fwrite(octets.data(), 1, n, sortie) != n) {
      std::fclose(sortie);
      return std::nullopt;
    }
    reste -= n;
  }
  if (std::fclose(sortie) != 0) return std::nullopt;
  return sha.hex();
}

std::string url_chemin(std::string_view chemin) {
  std::string url;
  size_t debut = 0;
  while (true) {
    const size_t fin = chemin.find('/', debut);
    url += ls::encodage::pourcent(chemin.substr(debut, fin == std::string_view::npos ? fin : fin - debut), "@");
    if (fin == std::string_view::npos) return url;
    url += '/';
    debut = fin + 1;
  }
}

bool ecrire_texte(const fs::path& chemin, const std::string& texte) {
  // Write-then-rename, as a real publication does, version.json last.
  const fs::path provisoire = chemin.string() + ".part";
  {
    std::ofstream sortie(provisoire, std::ios::binary);
    sortie << texte;
    if (!sortie.flush()) return false;
  }
  std::error_code ec;
  fs::rename(provisoire, chemin, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 4 && argc != 6) || (std::string_view(argv[2]) != "petit" && std::string_view(argv[2]) != "gros") ||
      (argc == 6 && std::string_view(argv[4]) != "--build")) {
    std::fprintf(stderr, "usage : generer-jeu <dossier> <petit|gros> <liste.tsv> [--build <id>]\n");
    return 2;
  }
  const fs::path dossier = argv[1];
  const auto fichiers = plan(argv[2]);
  std::vector<uint64_t> tampon(kMio / sizeof(uint64_t));
  std::ofstream liste(argv[3], std::ios::binary);
  std::string manifeste;
  for (const auto& f : fichiers) {
    const auto sha = ecrire(dossier / fs::path(f.chemin), f, tampon);
    if (!sha) {
      std::fprintf(stderr, "generer-jeu : écriture impossible : %s\n", (dossier / f.chemin).c_str());
      return 1;
    }
    liste << url_chemin(f.chemin) << '\t' << f.chemin << '\t' << f.taille << '\t' << *sha << '\n';
    manifeste += std::format("{}{}:{{\"taille\":{},\"sha256\":\"{}\"}}", manifeste.empty() ? "" : ",",
                             ls::json::litteral(f.chemin), f.taille, *sha);
  }
  if (!liste.flush()) {
    std::fprintf(stderr, "generer-jeu : écriture impossible : %s\n", argv[3]);
    return 1;
  }
  if (argc == 6) {
    const std::string build = ls::json::litteral(argv[5]);
    if (!ecrire_texte(dossier / "manifeste.json",
                      std::format("{{\"build\":{},\"fichiers\":{{{}}}}}", build, manifeste)) ||
        !ecrire_texte(dossier / "version.json", std::format("{{\"build\":{}}}", build))) {
      std::fprintf(stderr, "generer-jeu : écriture du manifeste impossible dans %s\n", dossier.c_str());
      return 1;
    }
  }
  return 0;
}
