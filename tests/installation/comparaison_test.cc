// What the comparison lists for download, and when the installed build is trusted as it is.
#include "installation/comparaison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <format>

#include "installation/banc.h"
#include "installation/installe.h"
#include "installation/manifeste.h"
#include "socle/sha256.h"
#include "socle/sha256_voies.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// Writes real files in a temporary directory, describes them in a manifest, and checks which paths
// fichiers_a_telecharger lists, in what order and for how many bytes. entree_de gives the entry a
// text would have, its size and SHA-256 digest, so a test makes a mismatch by giving the manifest
// one text and the disk another. Further on, installe.json and index.html are written under a game
// root to see when jeu_a_jour accepts them for a given build. The last test checks that
// side-by-side hashing is in use, and skips itself unless its environment is prepared.
Entree entree_de(std::string_view contenu) { return Entree{contenu.size(), Sha256::de(contenu)}; }

// Keeps the order of the list, so the expectations check the order as well as the content.
std::vector<std::string> chemins(const AFaire& a) {
  std::vector<std::string> sortie;
  for (const auto& f : a.fichiers) sortie.push_back(f.chemin);
  return sortie;
}

// Each test gets its own empty installed folder. d must stay declared before fichiers, whose
// initial value is built from it.
class Comparaison : public ::testing::Test {
 protected:
  test::DossierTemp d;
  fs::path fichiers = d.chemin() / "fichiers";
  void SetUp() override { fs::create_directories(fichiers); }
};

TEST_F(Comparaison, NeListeQueCeQuiDiffere) {
  test::ecrire_fichier(fichiers / "bon.js", "contenu");
  test::ecrire_fichier(fichiers / "change.js", "contenu");  // same size, other bytes
  test::ecrire_fichier(fichiers / "long.js", "contenu!");   // one byte longer
  test::ecrire_fichier(fichiers / "majuscules.js", "contenu");
  // A folder standing where the manifest wants a file is a difference, so the path is listed.
  fs::create_directories(fichiers / "dossier.js" / "x");
  test::ecrire_fichier(fichiers / "cible", "contenu");
  // Both link targets are relative and resolve beside the link. The first reaches a file with the
  // expected bytes and is not listed; the second reaches nothing and is listed like an absent
  // file.
  fs::create_symlink("cible", fichiers / "lien.js");
  fs::create_symlink("nulle-part", fichiers / "casse.js");

  Fichiers manifeste{
      {"bon.js", entree_de("contenu")},
      {"change.js", entree_de("CONTENU")},
      {"long.js", entree_de("contenu")},
      {"majuscules.js", Entree{7,
                               [] {
                                 auto h = Sha256::de("contenu");
                                 // The bytes on disk are right, yet the path is listed: digests
                                 // are compared as exact text, so upper-case hexadecimal does not
                                 // match.
                                 for (auto& c : h) c = static_cast<char>(std::toupper(c));
                                 return h;
                               }()}},
      {"dossier.js", entree_de("contenu")},
      {"lien.js", entree_de("contenu")},
      {"casse.js", entree_de("contenu")},
      {"absent/a.js", entree_de("abc")},
      {"cible", entree_de("contenu")},
  };
  auto a = fichiers_a_telecharger(fichiers, manifeste);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(chemins(*a), (std::vector<std::string>{"absent/a.js", "casse.js", "change.js", "dossier.js", "long.js",
                                                   "majuscules.js"}));
  // The total uses the manifest's sizes, not those on disk: 3 for absent/a.js and 7 for each of
  // the other five, 38 in all. long.js counts for 7 although its file holds 8 bytes.
  EXPECT_EQ(a->octets, 3u + 5 * 7);
  EXPECT_EQ(a->fichiers.front().sha256, Sha256::de("abc"));
  EXPECT_EQ(a->fichiers.front().taille, 3u);
  // The comparison never changes a file.
  EXPECT_EQ(test::lire_fichier(fichiers / "change.js"), "contenu");
  EXPECT_TRUE(fs::is_directory(fichiers / "dossier.js"));
}

// One refused path fails the whole comparison: the acceptable entries before and after it give no
// partial list.
TEST_F(Comparaison, UnCheminRefuseArreteTout) {
  Fichiers manifeste{{"a", entree_de("x")}, {"b/../c", entree_de("y")}, {"d", entree_de("z")}};
  auto a = fichiers_a_telecharger(fichiers, manifeste);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "chemin refusé dans le manifeste : b/../c");
}

TEST_F(Comparaison, UnCheminAvecNulEstRefuse) {
  // Valid JSON; the file system would see both entries as one file "jeu.pak".
  auto m = analyser_manifeste(std::format(R"({{"build":"b7","fichiers":{{"jeu.pak":{{"taille":1,"sha256":"{}"}},)"
                                          R"("jeu.pak\u0000":{{"taille":1,"sha256":"{}"}}}}}})",
                                          Sha256::de("a"), Sha256::de("b")));
  // The parser accepts the escaped NUL inside a key; the refusal comes later, from the comparison.
  ASSERT_TRUE(m) << m.error();
  auto a = fichiers_a_telecharger(fichiers, m->fichiers);
  ASSERT_FALSE(a.has_value());
  // The NUL is appended as a character because a plain literal would end at it, and the error text
  // carries the path whole.
  EXPECT_EQ(a.error(), std::string("chemin refusé dans le manifeste : jeu.pak") + '\0');
}

TEST_F(Comparaison, UnDossierVideOuAbsentDemandeTout) {
  Fichiers manifeste{{"a.js", entree_de("aa")}, {"b/c.js", entree_de("ccc")}};
  for (bool absent : {false, true}) {
    SCOPED_TRACE(absent ? "absent" : "vide");
    // Works only on the second pass, while the folder is still empty: fs::remove throws on a
    // folder that holds something. The first pass must therefore have created nothing.
    if (absent) fs::remove(fichiers);
    auto a = fichiers_a_telecharger(fichiers, manifeste);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(chemins(*a), (std::vector<std::string>{"a.js", "b/c.js"}));
    EXPECT_EQ(a->octets, 5u);
  }
}

// Enough files, small and large, for the side-by-side hashing's batches
// (several lanes ending at different times, a large file alone) when the
// processor hashes that way; the same answer either way.
TEST_F(Comparaison, BeaucoupDeFichiersDeToutesTailles) {
  Fichiers manifeste;
  std::vector<std::string> attendus;
  for (int i = 0; i < 90; ++i) {
    // File 0 is empty, file 1 has 3001 bytes, file 67 wraps round to 1067, and file 7 is the large
    // one at 9 MiB.
    const size_t taille = i == 7 ? (size_t{9} << 20) : static_cast<size_t>(i * 3001 % 200'000);
    std::string contenu(taille, static_cast<char>('a' + i % 26));
    if (!contenu.empty()) contenu[contenu.size() / 2] = static_cast<char>(i);
    const std::string chemin = std::format("d{}/f{:02}.bin", i % 4, i);
    // The entry is taken before the last byte is flipped below, so the manifest describes the
    // original and the disk receives the altered copy. File 7 is among the altered ones, which
    // covers the large size too.
    manifeste.emplace(chemin, entree_de(contenu));
    // One in five differs by its last byte only: same size, other digest.
    if (i % 5 == 2 && !contenu.empty()) {
      contenu.back() ^= 1;
      attendus.push_back(chemin);
    }
    test::ecrire_fichier(fichiers / chemin, contenu);
  }
  // Paths were collected in the order of i, d2/f02.bin before d0/f12.bin, while the comparison
  // lists them in path order.
  std::sort(attendus.begin(), attendus.end());
  auto a = fichiers_a_telecharger(fichiers, manifeste);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(chemins(*a), attendus);
}

TEST_F(Comparaison, UnManifesteVideNeDemandeRien) {
  auto a = fichiers_a_telecharger(fichiers, {});
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->fichiers.empty());
  EXPECT_EQ(a->octets, 0u);
}

// Builds the conditions up one at a time, then breaks index.html in several ways while the record
// stays valid, so each refusal has a single cause.
TEST(JeuAJour, DemandeLeRecordLaPageDAccueilEtLeMemeBuild) {
  test::DossierTemp d;
  Etat etat;
  etat.dossier = d.chemin();
  auto index = d.chemin() / "fichiers" / "index.html";
  Version b7{"b7"};

  test::ecrire_fichier(index, "<html>");
  EXPECT_FALSE(jeu_a_jour(etat, b7)) << "sans installe.json";

  test::ecrire_fichier(d.chemin() / "installe.json", "{\"build\": \"b7\"}\n");
  EXPECT_TRUE(jeu_a_jour(etat, b7));
  EXPECT_FALSE(jeu_a_jour(etat, Version{"b7 "})) << "comparé octet pour octet";
  EXPECT_FALSE(jeu_a_jour(etat, Version{"B7"}));

  fs::remove(index);
  EXPECT_FALSE(jeu_a_jour(etat, b7)) << "sans index.html";
  fs::create_directory(index);
  EXPECT_FALSE(jeu_a_jour(etat, b7)) << "index.html est un dossier";
  fs::remove(index);
  test::ecrire_fichier(d.chemin() / "fichiers" / "vrai.html", "<html>");
  // The target is relative to the link's own folder, so it names the vrai.html just written beside
  // it.
  fs::create_symlink("vrai.html", index);
  EXPECT_TRUE(jeu_a_jour(etat, b7)) << "un lien vers un fichier compte";
}

// Run by `installation_sans_sha_test`, which tells OpenSSL to hide the SHA
// instructions: the comparison and the updates above then hash side by side.
TEST(HachageSansSha, LesVoiesServentQuandOpenSslNEnAPas) {
  // Without the variable the outcome would depend on the processor running the test, so an
  // ordinary run skips it.
  if (!std::getenv("OPENSSL_ia32cap")) GTEST_SKIP() << "sans OPENSSL_ia32cap : vérifié par installation_sans_sha_test";
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "processeur sans AVX2 : pas de hachage côte à côte";
  EXPECT_TRUE(sha256_voies::utile());
#else
  GTEST_SKIP() << "hachage côte à côte sur x86-64 seulement";
#endif
}

}  // namespace
}  // namespace ls
