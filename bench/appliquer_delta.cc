// appliquer-delta: how fast the engine rebuilds a file from its patch, on
// one core: the installed version read and hashed, the patch decoded
// against it, the output written and hashed, as the download phase does.
//
//   appliquer-delta <working folder> [MiB, default 64] [runs, default 5]
//
// Prints on standard output, one per line: the new version's size, the
// patch's size, and the median rates in MB/s (10^6 bytes of output per
// second): of wall-clock time, and of the processor time the process got
// (on a machine shared with other work, the wall clock also counts the
// time spent waiting for a core).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "installation/delta.h"
#include "socle/sha256.h"

namespace {

void ecrire(const std::filesystem::path& chemin, const std::string& octets) {
  std::ofstream(chemin, std::ios::binary).write(octets.data(), static_cast<std::streamsize>(octets.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : appliquer-delta <dossier> [Mio] [passages]\n");
    return 2;
  }
  const std::filesystem::path dossier = argv[1];
  const size_t mio = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
  const int passages = argc > 3 ? std::atoi(argv[3]) : 5;
  std::filesystem::create_directories(dossier);

  // A bundled script: distinct lines, then a few lines edited every megabyte.
  std::mt19937 alea(7);
  std::string base;
  base.reserve(mio << 20);
  for (size_t i = 0; base.size() < (mio << 20); ++i) {
    base += "export function f" + std::to_string(i) + "(a, b) { return a * " + std::to_string(alea() % 9973) +
            " + b.get(\"" + std::to_string(alea()) + "\"); }\n";
  }
  std::string cible = base;
  for (size_t pos = 1000; pos + 100 < cible.size(); pos += size_t{1} << 20) {
    cible.insert(pos, "/* retouche : " + std::to_string(pos) + " */\n");
  }
  auto patch = ls::delta::creer(base, cible);
  if (!patch) {
    std::fprintf(stderr, "appliquer-delta : %s\n", patch.error().c_str());
    return 1;
  }
  ecrire(dossier / "base", base);
  ecrire(dossier / "patch", *patch);
  const auto sha_base = ls::Sha256::de(base), sha_cible = ls::Sha256::de(cible);

  std::vector<double> debits, debits_cpu;
  for (int i = 0; i < passages; ++i) {
    const auto debut = std::chrono::steady_clock::now();
    const std::clock_t debut_cpu = std::clock();
    auto r = ls::delta::appliquer(
        {dossier / "base", sha_base, dossier / "patch", dossier / "sortie", cible.size(), sha_cible});
    const std::chrono::duration<double> duree = std::chrono::steady_clock::now() - debut;
    const double duree_cpu = static_cast<double>(std::clock() - debut_cpu) / CLOCKS_PER_SEC;
    if (!r) {
      std::fprintf(stderr, "appliquer-delta : %s\n", r.error().c_str());
      return 1;
    }
    debits.push_back(static_cast<double>(cible.size()) / duree.count() / 1e6);
    debits_cpu.push_back(static_cast<double>(cible.size()) / std::max(duree_cpu, 1e-6) / 1e6);
  }
  std::sort(debits.begin(), debits.end());
  std::sort(debits_cpu.begin(), debits_cpu.end());
  std::printf("taille %zu\ndelta %zu\nmo_par_s %.0f\nmo_par_s_cpu %.0f\n", cible.size(), patch->size(),
              debits[debits.size() / 2], debits_cpu[debits_cpu.size() / 2]);
  return 0;
}
