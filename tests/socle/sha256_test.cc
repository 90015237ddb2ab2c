// SHA-256: known vectors, pieces, whole files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "commun/dossier_temp.h"
#include "socle/sha256.h"

namespace ls {
namespace {

// Digest of zero bytes, shared by three tests: it is due for an empty string, an empty file and a
// Sha256 whose hex() was just read.
const std::string kVide = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256, VecteursConnus) {
  struct Cas {
    std::string octets;
    std::string attendu;
  };
  // The 56-byte text takes two blocks: with its 0x80 byte and 8-byte length it needs 65 bytes, one
  // more than a 64-byte block holds.
  const Cas cas[] = {
      {"", kVide},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cas) {
    // Cut to 20 characters, as the last case is a million long.
    SCOPED_TRACE(c.octets.substr(0, 20));
    EXPECT_EQ(Sha256::de(c.octets), c.attendu);
  }
}

TEST(Sha256, ParMorceauxCommeDUnSeulTenant) {
  std::string octets(200'000, '\0');
  std::mt19937 alea(7);
  for (auto& o : octets) o = static_cast<char>(alea());
  const std::string attendu = Sha256::de(octets);

  // One byte below, at and above the 64-byte block, then larger steps. The last step leaves a
  // final piece of one byte, which substr() shortens by itself.
  for (size_t pas : {1u, 63u, 64u, 65u, 4096u, 65'536u, 199'999u}) {
    SCOPED_TRACE(pas);
    Sha256 h;
    for (size_t i = 0; i < octets.size(); i += pas) h.ajouter(std::string_view(octets).substr(i, pas));
    EXPECT_EQ(h.hex(), attendu);
    // hex() starts the digest afresh.
    EXPECT_EQ(h.hex(), kVide);
    h.ajouter("abc");
    EXPECT_EQ(h.hex(), Sha256::de("abc"));
  }
}

TEST(Sha256, Deplacement) {
  Sha256 a;
  a.ajouter("ab");
  // "ab" does not fill a block, so the move must carry the pending bytes as well as the hash
  // state.
  Sha256 b = std::move(a);
  b.ajouter("c");
  EXPECT_EQ(b.hex(), Sha256::de("abc"));
}

class Sha256Fichier : public ::testing::Test {
 protected:
  test::DossierTemp dossier_{"ls-sha256"};
  std::string ecrire(const std::string& nom, const std::string& octets) {
    auto chemin = dossier_ / nom;
    test::ecrire_fichier(chemin, octets);
    return chemin.string();
  }
};

TEST_F(Sha256Fichier, CommeLeCondenseEnMemoire) {
  // More than three read blocks, the last one partial.
  std::string octets(200'000, '\0');
  std::mt19937 alea(11);
  for (auto& o : octets) o = static_cast<char>(alea());
  auto r = sha256_fichier(ecrire("gros.bin", octets));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Sha256::de(octets));

  // Exactly 65,536 bytes, so the data ends on a block's edge with no partial block after it.
  auto exact = sha256_fichier(ecrire("bloc.bin", octets.substr(0, 65'536)));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, Sha256::de(octets.substr(0, 65'536)));

  auto vide = sha256_fichier(ecrire("vide.bin", ""));
  ASSERT_TRUE(vide) << vide.error();
  EXPECT_EQ(*vide, kVide);
}

TEST_F(Sha256Fichier, Erreurs) {
  auto absent = sha256_fichier((dossier_ / "absent").string());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "No such file or directory");

  // Linux lets a directory be opened for reading and fails only at the read, so this takes another
  // error path than the absent file.
  auto dossier = sha256_fichier(dossier_.chemin().string());
  ASSERT_FALSE(dossier);
  EXPECT_EQ(dossier.error(), "Is a directory");
}

}  // namespace
}  // namespace ls
