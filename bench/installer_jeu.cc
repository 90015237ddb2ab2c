// installer-jeu: runs the game update engine once, without a window, the way
// the launcher's `maj_jeu` command does, for the benchmark.
//
//   LS_SERVEUR=http://127.0.0.1:8080/ LS_DOSSIER=/tmp/jeu installer-jeu
//
// Prints on standard output, one per line: the build installed, the seconds
// spent in the update, the resident memory before it and the peak resident
// memory during it (KiB, from /proc/self/status). Exit status 1 when the
// update fails (its text on standard error), 2 when the set-up does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "installation/maj_jeu.h"
#include "application/demarrage.h"
#include "plateforme/memoire.h"

namespace {

// A line "VmRSS:   1234 kB" of /proc/self/status, in KiB; 0 when unknown.
unsigned long long memoire_kio(std::string_view cle) {
  std::ifstream statut("/proc/self/status");
  for (std::string ligne; std::getline(statut, ligne);) {
    if (ligne.starts_with(cle) && ligne.size() > cle.size() && ligne[cle.size()] == ':') {
      return std::strtoull(ligne.c_str() + cle.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

int main() {
  // As the launcher sets it.
  ls::plateforme::regler_allocateur();
  const char* dossier = std::getenv("LS_DOSSIER");
  const char* serveur = std::getenv("LS_SERVEUR");
  if (!dossier || !serveur) {
    std::fprintf(stderr, "installer-jeu : LS_SERVEUR et LS_DOSSIER sont obligatoires\n");
    return 2;
  }
  const ls::Delais delais;
  auto clients = ls::construire_clients(delais, "banc");
  if (!clients) {
    std::fprintf(stderr, "installer-jeu : %s\n", clients.error().c_str());
    return 2;
  }
  auto etat = ls::crochet_demarrage(ls::url_de_base(serveur, ""), *clients, false, dossier, "banc", delais);
  if (!etat) {
    std::fprintf(stderr, "installer-jeu : %s\n", etat.error().c_str());
    return 2;
  }

  // Resets the peak to the current resident size, so that the peak read
  // afterwards belongs to the update alone (ignored where not supported).
  const unsigned long long avant = memoire_kio("VmRSS");
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const auto debut = std::chrono::steady_clock::now();
  const auto build = ls::maj_jeu(**etat, [](const ls::ProgressionJeu&) {});
  const std::chrono::duration<double> duree = std::chrono::steady_clock::now() - debut;
  const unsigned long long pointe = memoire_kio("VmHWM");

  if (!build) {
    std::fprintf(stderr, "installer-jeu : %s\n", build.error().texte.c_str());
    return 1;
  }
  std::printf("build %s\nsecondes %.3f\nrss_avant_kio %llu\npointe_kio %llu\n", build->c_str(), duree.count(), avant,
              pointe);
  return 0;
}
