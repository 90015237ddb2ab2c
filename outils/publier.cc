// publier <dossier-du-build> <identifiant-du-build> <dossier-de-sortie>
//
// Prepares a build for the game server: copies its files into the output
// folder (laid out as the server's base URL), then writes manifeste.json and,
// last, version.json. The folder can then be copied to the server as it is.
#include <cstdio>
#include <format>
#include <string>

#include "installation/publication.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs(
        "usage : publier <dossier-du-build> <identifiant-du-build> <dossier-de-sortie>\n"
        "  Copie les fichiers du build dans le dossier de sortie, puis écrit manifeste.json\n"
        "  et enfin version.json : le dossier se copie tel quel sous l'adresse de base du serveur.\n",
        stderr);
    return 2;
  }
  auto bilan = ls::publier_build(argv[1], argv[2], argv[3]);
  if (!bilan) {
    std::fputs(std::format("publier : {}\n", bilan.error()).c_str(), stderr);
    return 1;
  }
  std::fputs(std::format("build {} publié : {} fichiers ({} octets) dans {}\n", argv[2], bilan->fichiers,
                         bilan->octets, argv[3])
                 .c_str(),
             stdout);
  return 0;
}
