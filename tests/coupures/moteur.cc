// coupures-moteur <serveur> <racine du jeu>
//
// The game update engine alone, set up as the launcher's start-up sets it up
// (real clients, real delays, "fichiers" created), without a window: the
// crash trials start it and kill it. Each progress step goes to standard
// output as "etape <nom>" the moment it is emitted, so that the trial knows
// where the kill landed; the end is "fin <build>" (status 0) or the failure
// on standard error (status 1).
#include <unistd.h>

#include <cstdio>
#include <format>
#include <mutex>
#include <string>

#include "installation/maj_jeu.h"
#include "application/demarrage.h"

namespace {

// Unbuffered: a line written is a line the trial reads, however the process ends.
void ecrire(const std::string& ligne) {
  std::string_view reste = ligne;
  while (!reste.empty()) {
    ssize_t n = ::write(1, reste.data(), reste.size());
    if (n <= 0) return;
    reste.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage : coupures-moteur <serveur> <racine du jeu>\n", stderr);
    return 2;
  }
  const ls::Delais delais;
  auto clients = ls::construire_clients(delais, "coupures");
  if (!clients) {
    std::fprintf(stderr, "%s\n", clients.error().c_str());
    return 1;
  }
  auto etat = ls::crochet_demarrage(ls::url_de_base(argv[1], ""), std::move(*clients), false, argv[2], "", delais);
  if (!etat) {
    std::fprintf(stderr, "%s\n", etat.error().c_str());
    return 1;
  }
  std::mutex m;
  std::string precedente;
  auto resultat = ls::maj_jeu(**etat, [&](const ls::ProgressionJeu& p) {
    std::lock_guard g(m);
    // The download's throttled events repeat their step: one line per change is enough.
    if (p.etape == precedente) return;
    precedente = p.etape;
    ecrire(std::format("etape {}\n", p.etape));
  });
  if (!resultat) {
    std::fprintf(stderr, "%s\n", resultat.error().texte.c_str());
    return 1;
  }
  ecrire(std::format("fin {}\n", *resultat));
  return 0;
}
