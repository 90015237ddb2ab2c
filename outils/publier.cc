// publier [--cle <clé secrète minisign> [--serie N] [--validite JOURS]] [--depuis <publication précédente>]…
//         <dossier-du-build> <identifiant-du-build> <dossier-de-sortie>
// publier --resigner --cle <clé secrète minisign> [--serie N] [--validite JOURS] <dossier-de-sortie>
//
// Prepares a build for the game server: copies its files into the output
// folder (laid out as the server's base URL), then writes manifeste.json,
// its signature when given the studio's key, and, last, version.json. The
// folder can then be copied to the server as it is. With --depuis, patches
// from the files of earlier publications are written below deltas/ and
// listed in the manifest.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installation/publication.h"
#include "plateforme/terminal.h"

namespace {

constexpr std::string_view kUsage =
    "usage : publier <dossier-du-build> <identifiant-du-build> <dossier-de-sortie>\n"
    "        publier [--cle <clé secrète minisign> [--serie N] [--validite JOURS]] [--depuis <publication "
    "précédente>]…\n"
    "                <dossier-du-build> <identifiant-du-build> <dossier-de-sortie>\n"
    "        publier --resigner --cle <clé secrète minisign> [--serie N] [--validite JOURS] <dossier-de-sortie>\n"
    "  Copie les fichiers du build dans le dossier de sortie, puis écrit manifeste.json,\n"
    "  sa signature (avec --cle) et enfin version.json : le dossier se copie tel quel sous\n"
    "  l'adresse de base du serveur. --resigner renouvelle la signature du build déjà publié\n"
    "  sans toucher à ses fichiers. Série par défaut : celle déjà publiée + 1 (--resigner :\n"
    "  la même) ; validité par défaut : 30 jours. Le mot de passe d'une clé chiffrée est lu\n"
    "  dans LS_MOT_DE_PASSE_CLE, sinon sur l'entrée standard.\n"
    "  --depuis (à répéter pour les derniers builds publiés ; le dossier de sortie lui-même\n"
    "  convient) : pour chaque fichier changé depuis ce build, un delta zstd sous deltas/,\n"
    "  listé dans le manifeste, s'il économise au moins un quart du fichier.\n";

int usage() {
  std::fputs(kUsage.data(), stderr);
  return 2;
}

int echouer(std::string_view texte) {
  std::fputs(std::format("publier : {}\n", texte).c_str(), stderr);
  return 1;
}

template <class T>
std::optional<T> nombre(std::string_view texte) {
  T v{};
  auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), v);
  if (ec != std::errc() || fin != texte.data() + texte.size()) return std::nullopt;
  return v;
}

// The password of an encrypted key: from the environment, else one line of
// standard input (not echoed on a terminal). Never taken from the command
// line, where every user of the machine could read it.
ls::Resultat<std::string> mot_de_passe() {
  if (const char* m = std::getenv("LS_MOT_DE_PASSE_CLE")) return std::string(m);
  return ls::plateforme::lire_ligne_secrete("Mot de passe de la clé secrète : ");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> positions;
  std::optional<std::string> cle_fichier;
  std::optional<uint64_t> serie;
  std::optional<int> validite;
  std::vector<std::filesystem::path> depuis;
  bool resigner = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto valeur = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (a == "--resigner") {
      resigner = true;
    } else if (a == "--cle") {
      auto v = valeur();
      if (!v) return usage();
      cle_fichier = std::string(*v);
    } else if (a == "--depuis") {
      auto v = valeur();
      if (!v) return usage();
      depuis.emplace_back(*v);
    } else if (a == "--serie") {
      auto v = valeur();
      if (!v || !(serie = nombre<uint64_t>(*v))) return usage();
    } else if (a == "--validite") {
      auto v = valeur();
      if (!v || !(validite = nombre<int>(*v)) || *validite < 1 || *validite > 3650) return usage();
    } else if (a.starts_with("--")) {
      return usage();
    } else {
      positions.push_back(a);
    }
  }
  if (positions.size() != (resigner ? 1u : 3u)) return usage();
  if ((resigner || serie || validite) && !cle_fichier) return usage();
  if (resigner && !depuis.empty()) return usage();

  std::optional<ls::ReglagesSignature> signature;
  if (cle_fichier) {
    auto texte = ls::lire_cle_secrete_fichier(*cle_fichier, mot_de_passe);
    if (!texte) return echouer(texte.error());
    signature.emplace();
    signature->cle = *texte;
    signature->serie = serie;
    if (validite) signature->validite_jours = *validite;
  }

  if (resigner) {
    auto bilan = ls::resigner(std::string(positions[0]), *signature);
    if (!bilan) return echouer(bilan.error());
    std::fputs(std::format("build {} signé de nouveau : série {}, valable jusqu'au {}\n", bilan->build, bilan->serie,
                           bilan->expire)
                   .c_str(),
               stdout);
    return 0;
  }
  auto bilan = ls::publier_build(std::string(positions[0]), positions[1], std::string(positions[2]),
                                 signature ? &*signature : nullptr, depuis);
  if (!bilan) return echouer(bilan.error());
  std::fputs(std::format("build {} publié : {} fichiers ({} octets) dans {}\n", positions[1], bilan->fichiers,
                         bilan->octets, positions[2])
                 .c_str(),
             stdout);
  if (!depuis.empty()) {
    std::fputs(std::format("deltas : {} ({} octets), {} écartés (moins d'un quart gagné)\n", bilan->deltas,
                           bilan->octets_deltas, bilan->deltas_ecartes)
                   .c_str(),
               stdout);
  }
  if (bilan->signature) {
    std::fputs(std::format("signé : série {}, valable jusqu'au {}\n", bilan->signature->serie, bilan->signature->expire)
                   .c_str(),
               stdout);
  }
  return 0;
}
