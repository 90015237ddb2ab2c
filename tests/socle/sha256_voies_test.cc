// Files hashed side by side: the same digests as OpenSSL one by one, for
// every length around a block's and a buffer's edges, lanes freed and taken
// again, and files that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "commun/dossier_temp.h"
#include "socle/sha256.h"
#include "socle/sha256_voies.h"

namespace ls {
namespace {

std::string aleatoire(size_t n, unsigned graine) {
  std::string octets(n, '\0');
  std::mt19937 alea(graine);
  for (auto& o : octets) o = static_cast<char>(alea());
  return octets;
}

TEST(Sha256Voies, CommeOpenSslPourToutesLesLongueurs) {
  test::DossierTemp dossier;
  // Around the padding's edges (55/56/64), the lanes' 128 KiB buffers, and
  // sizes that differ so that lanes end at different times and take the next file.
  const size_t longueurs[] = {0,      1,      3,      55,     56,      63,    64,    65,       119,
                              120,    127,    128,    1000,   4096,    65535, 65536, 131071,   131072,
                              131073, 131135, 262144, 300007, 1 << 20, 777,   5,     2'000'000};
  std::vector<std::filesystem::path> chemins;
  std::vector<std::string> attendus;
  unsigned graine = 1;
  for (size_t n : longueurs) {
    auto octets = aleatoire(n, graine++);
    chemins.push_back(dossier / ("f" + std::to_string(chemins.size())));
    test::ecrire_fichier(chemins.back(), octets);
    attendus.push_back(Sha256::de(octets));
  }
  // Every kernel this processor runs, each with the same lanes' logic.
  const auto noyaux = sha256_voies::detail::noyaux();
  std::printf("noyaux essayés :%s%s\n", noyaux.empty() ? " aucun (OpenSSL seul)" : "",
              noyaux.size() > 1    ? " AVX2, AVX-512VL"
              : noyaux.size() == 1 ? " AVX2"
                                   : "");
  for (auto noyau : noyaux) {
    SCOPED_TRACE(noyau == sha256_voies::detail::Noyau::Avx2 ? "AVX2" : "AVX-512VL");
    // Counts below, at and above the eight lanes.
    for (size_t combien : {size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{9}, chemins.size()}) {
      SCOPED_TRACE(combien);
      auto resultats = sha256_voies::detail::fichiers_avec(std::span(chemins).first(combien), noyau);
      ASSERT_EQ(resultats.size(), combien);
      for (size_t i = 0; i < combien; ++i) {
        ASSERT_TRUE(resultats[i]) << chemins[i] << " : " << resultats[i].error();
        EXPECT_EQ(*resultats[i], attendus[i]) << "longueur " << longueurs[i];
      }
    }
  }
  // And the choice `fichiers` makes.
  auto resultats = sha256_voies::fichiers(chemins);
  ASSERT_EQ(resultats.size(), chemins.size());
  for (size_t i = 0; i < chemins.size(); ++i) {
    ASSERT_TRUE(resultats[i]) << resultats[i].error();
    EXPECT_EQ(*resultats[i], attendus[i]) << "longueur " << longueurs[i];
  }
}

TEST(Sha256Voies, UnFichierIlliblePorteSonErreurSansGenerLesAutres) {
  test::DossierTemp dossier;
  std::vector<std::filesystem::path> chemins;
  std::vector<std::string> attendus;
  for (int i = 0; i < 12; ++i) {
    chemins.push_back(dossier / ("f" + std::to_string(i)));
    if (i == 3 || i == 10) {
      std::filesystem::create_directory(chemins.back());  // opens, then fails to read
    } else if (i == 6) {
      // never written: cannot be opened
    } else {
      auto octets = aleatoire(static_cast<size_t>(70'000 * i + 13), static_cast<unsigned>(100 + i));
      test::ecrire_fichier(chemins.back(), octets);
      attendus.push_back(Sha256::de(octets));
      continue;
    }
    attendus.emplace_back();
  }
  auto resultats = sha256_voies::fichiers(chemins);
  ASSERT_EQ(resultats.size(), chemins.size());
  for (size_t i = 0; i < chemins.size(); ++i) {
    SCOPED_TRACE(i);
    if (attendus[i].empty()) {
      EXPECT_FALSE(resultats[i]);
    } else {
      ASSERT_TRUE(resultats[i]) << resultats[i].error();
      EXPECT_EQ(*resultats[i], attendus[i]);
    }
  }
}

TEST(Sha256Voies, OpenSslMasqueOuRemplaceLesInstructionsSha) {
  struct Cas {
    bool materiel;
    const char* reglage;
    bool attendu;
  };
  const Cas cas[] = {
      {true, nullptr, true},
      {false, nullptr, false},
      {true, ":~0x20000000", false},      // the benchmark's setting
      {true, "~0x0:~0x20000000", false},  // with a first word
      {true, ":~0x10000000", true},       // another bit hidden
      {true, "0x1234", true},             // no second word
      {true, ":0x0", false},              // replaced by a word without it
      {false, ":0x20000000", false},      // a word cannot add what the processor lacks
      {true, ":0x20000000", true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.reglage ? c.reglage : "(aucun)");
    EXPECT_EQ(sha256_voies::detail::sha_selon_openssl(c.materiel, c.reglage), c.attendu);
  }
}

}  // namespace
}  // namespace ls
