// Log lines are written whole, whatever the number of threads writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "commun/capture_journal.h"
#include "commun/dossier_temp.h"
#include "socle/journal.h"

namespace ls::journal {
namespace {

constexpr int kFils = 8, kLignes = 1000;

// Each thread fills its lines with its own letter, thread 3 with 700 times d for example, so a
// fragment from another thread changes the text.
std::string ligne_de(int fil, int i) {
  // Long enough to cross any small buffer in one write.
  return "[lanceur] fil " + std::to_string(fil) + " ligne " + std::to_string(i) + " " + std::string(700, 'a' + fil);
}

// Checks that `lignes` holds every line of every thread once, whole, in each thread's order.
void verifier(const std::vector<std::string>& lignes) {
  ASSERT_EQ(lignes.size(), static_cast<size_t>(kFils * kLignes));
  // Holds, for each thread, the number its next line must carry.
  std::vector<int> suivante(kFils, 0);
  for (const auto& l : lignes) {
    int fil = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str(), "[lanceur] fil %d ligne %d", &fil, &i), 2) << l.substr(0, 60);
    // Must come before the last check, which uses fil as an index into suivante.
    ASSERT_TRUE(fil >= 0 && fil < kFils) << l.substr(0, 60);
    // Only the two numbers are read from the line; the full text is then rebuilt from them and
    // compared, so a cut or mixed tail is caught too.
    ASSERT_EQ(l, ligne_de(fil, i)) << "ligne mêlée";
    // Expecting exactly the next number excludes loss, repetition and reordering within a thread.
    // Nothing is required of the order between threads.
    ASSERT_EQ(i, suivante[static_cast<size_t>(fil)]++) << "ordre d'un fil";
  }
}

void ecrire_en_parallele() {
  std::vector<std::thread> fils;
  for (int f = 0; f < kFils; ++f) {
    fils.emplace_back([f] {
      for (int i = 0; i < kLignes; ++i) ligne(ligne_de(f, i));
    });
  }
  // All threads are joined before returning, so the caller can read the result knowing that no
  // write is still to come.
  for (auto& t : fils) t.join();
}

TEST(Journal, CaptureRecoitDesLignesEntieres) {
  test::CaptureJournal c;
  ligne("[lanceur] une");
  ecrire("[jeu] deux\n");
  ligne("");
  // ligne adds the line end, even to an empty text, while ecrire passes its text on as given. Each
  // call makes one entry.
  EXPECT_EQ(c.ecritures(), (std::vector<std::string>{"[lanceur] une\n", "[jeu] deux\n", "\n"}));
}

TEST(Journal, HuitFilsSansMelangeEnCapture) {
  std::vector<std::string> lignes;
  {
    test::CaptureJournal c;
    ecrire_en_parallele();
    for (auto& r : c.ecritures()) {
      ASSERT_TRUE(r.ends_with('\n'));
      ASSERT_EQ(r.find('\n'), r.size() - 1) << "une ligne par écriture";
      // The line end is removed because ligne_de builds its text without one.
      lignes.push_back(r.substr(0, r.size() - 1));
    }
  }
  verifier(lignes);
}

TEST(Journal, HuitFilsSansMelangeSurLaSortieDErreur) {
  test::DossierTemp dossier("ls-journal");
  auto chemin = dossier / "stderr";
  int fichier = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fichier, 0);
  // Keeps the real error output so that it can be put back. No fatal assertion stands before that
  // point, as its early return would leave the process writing to the file.
  int ancien = ::dup(STDERR_FILENO);
  ::dup2(fichier, STDERR_FILENO);
  ecrire_en_parallele();
  ::dup2(ancien, STDERR_FILENO);
  ::close(ancien);
  ::close(fichier);

  std::ifstream entree(chemin);
  std::vector<std::string> lignes;
  // getline cuts at each line end, so a line broken in two would change the count that verifier
  // checks first.
  for (std::string l; std::getline(entree, l);) lignes.push_back(l);
  verifier(lignes);
}

}  // namespace
}  // namespace ls::journal
