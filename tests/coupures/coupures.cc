// coupures [--essais N] [--courant N] [--gros MIO] [--graine N] [--series moteur,lanceur,courant] [--bavard]
//
// Crash trials of the update code, for the studio: the game update engine
// and the self-update's replacement of the launcher directory are killed at
// random moments, and (as root) the power of an ext4 file system is cut
// under the engine; every state left behind is checked. Prints the figures
// of each series; status 0 when no state was corrupt and every next run
// ended exactly at the new version, 1 otherwise, 2 when the trials could not run.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <format>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "coupures/disque.h"
#include "coupures/serie_courant.h"
#include "coupures/serie_lanceur.h"
#include "coupures/serie_moteur.h"

namespace {

using namespace ls::coupures;

constexpr const char* kUsage =
    "usage : coupures [--essais N] [--courant N] [--gros MIO] [--graine N] [--series moteur,lanceur,courant] "
    "[--bavard]\n"
    "  --essais N   essais de la mise à jour du jeu et du remplacement du lanceur (200)\n"
    "  --courant N  coupures de courant sur ext4, root seulement (40)\n"
    "  --gros MIO   taille du gros fichier du jeu en Mio (16)\n"
    "  --graine N   rejoue une série précédente (par défaut, tirée au hasard et affichée)\n"
    "  --bavard     une ligne par essai\n";

struct Arguments {
  size_t essais = 200;
  size_t courant = 40;
  size_t gros_mio = 16;
  std::optional<uint64_t> graine;
  std::string series = "moteur,lanceur,courant";
  bool bavard = false;
};

std::optional<uint64_t> nombre(std::string_view texte) {
  uint64_t n = 0;
  auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
  if (ec != std::errc() || fin != texte.data() + texte.size()) return std::nullopt;
  return n;
}

std::optional<Arguments> lire_arguments(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--bavard") {
      a.bavard = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    std::string_view valeur = argv[++i];
    if (option == "--series") {
      a.series = valeur;
      continue;
    }
    auto n = nombre(valeur);
    if (!n) return std::nullopt;
    if (option == "--essais") {
      a.essais = *n;
    } else if (option == "--courant") {
      a.courant = *n;
    } else if (option == "--gros" && *n <= 4096) {
      a.gros_mio = *n;
    } else if (option == "--graine") {
      a.graine = *n;
    } else {
      return std::nullopt;
    }
  }
  return a;
}

bool demandee(const Arguments& a, std::string_view serie) {
  return ("," + a.series + ",").find(std::format(",{},", serie)) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = lire_arguments(argc, argv);
  if (!arguments) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const auto& a = *arguments;
  const uint64_t graine = a.graine.value_or(std::random_device{}());
  std::cout << std::format("graine {} (pour rejouer : --graine {})", graine, graine) << std::endl;

  auto terrain = Terrain::preparer({.taille_gros = a.gros_mio << 20, .graine = graine});
  if (!terrain) {
    std::cerr << "coupures : " << terrain.error() << "\n";
    return 2;
  }
  OptionsSerie options{.graine = graine};
  if (a.bavard) options.suivi = [](std::string_view ligne) { std::cout << "  " << ligne << std::endl; };

  bool sans_defaut = true;
  auto rendre = [&](std::string_view titre, Objet objet, const ls::Resultat<Bilan>& bilan) {
    if (!bilan) {
      std::cerr << std::format("coupures : {} : {}\n", titre, bilan.error());
      return false;
    }
    std::cout << resume(titre, objet, *bilan) << std::flush;
    sans_defaut = sans_defaut && bilan->sans_defaut();
    return true;
  };
  if (demandee(a, "moteur")) {
    options.essais = a.essais;
    if (!rendre("mise à jour du jeu, coupée (SIGKILL)", Objet::Jeu, serie_moteur(**terrain, options))) return 2;
  }
  if (demandee(a, "lanceur")) {
    options.essais = a.essais;
    if (!rendre("remplacement du lanceur, coupé (SIGKILL)", Objet::Lanceur, serie_lanceur(**terrain, options))) {
      return 2;
    }
  }
  if (demandee(a, "courant")) {
    if (auto raison = coupure_impossible()) {
      std::cout << std::format("coupures de courant sautées : {}\n", *raison);
    } else {
      options.essais = a.courant;
      if (!rendre("mise à jour du jeu, courant coupé (ext4)", Objet::Jeu, serie_courant(**terrain, options))) return 2;
    }
  }
  return sans_defaut ? 0 : 1;
}
