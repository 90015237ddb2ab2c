// Binary patches: the round trip, every way a patch is refused before or
// while it is applied, and the manifest member that lists them.
#include "installation/delta.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <format>

#include "installation/banc.h"
#include "installation/manifeste.h"
#include "socle/sha256.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// Makes a patch from an old text to a new one, applies it to files on disk and compares the
// rebuilt file with the new text. The fixture writes the old version as the installed file, and
// reconstruction() describes the work: installed file and its digest, patch, output, expected size
// and digest. A test must write the patch at chemin_patch before calling delta::appliquer. The
// refusal cases alter one part of that arrangement at a time. The remaining tests call the decoder
// directly with callbacks, check the window limit, and read patch lists out of manifests.
class Delta : public ::testing::Test {
 protected:
  test::DossierTemp d;
  std::string base = test::script(20000, 1);
  // Derived from base, so it must stay declared after it.
  std::string cible = test::edite(base);
  fs::path chemin_base = d.chemin() / "fichiers" / "jeu.js";
  fs::path chemin_patch = d.chemin() / "patch.zst";
  // SetUp creates neither of the folders above this file: applying a patch has to make them.
  fs::path sortie = d.chemin() / "telechargement" / "sous" / "jeu.js";

  void SetUp() override { test::ecrire_fichier(chemin_base, base); }

  // The digests come from the strings in memory, not from the disk. A test that rewrites the
  // installed file therefore gets a request that no longer matches it, which is how the
  // changed-version cases work.
  delta::Reconstruction reconstruction() const {
    return {chemin_base, Sha256::de(base), chemin_patch, sortie, cible.size(), Sha256::de(cible)};
  }
};

TEST_F(Delta, RedonneLeNouveauFichierPourUnePetitePartDeSaTaille) {
  auto patch = delta::creer(base, cible);
  ASSERT_TRUE(patch) << patch.error();
  EXPECT_LT(patch->size() * 100, cible.size()) << "un patch de quelques lignes pèse moins d'un centième du fichier";
  test::ecrire_fichier(chemin_patch, *patch);
  auto r = delta::appliquer(reconstruction());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::lire_fichier(sortie), cible);
}

// An empty side is a valid version, and two texts with nothing in common still give a usable
// patch, whatever its size.
TEST_F(Delta, VersionsVidesEtSansRapport) {
  for (const auto& [de, vers] : std::vector<std::pair<std::string, std::string>>{
           {"", "nouveau"}, {"ancien", ""}, {"", ""}, {test::script(100, 1), test::script(300, 2)}}) {
    SCOPED_TRACE(std::format("{} → {} octets", de.size(), vers.size()));
    test::ecrire_fichier(chemin_base, de);
    auto patch = delta::creer(de, vers);
    ASSERT_TRUE(patch) << patch.error();
    test::ecrire_fichier(chemin_patch, *patch);
    // The output of the previous pass is still there and must be replaced whole: the second case
    // expects an empty file where the first left 7 bytes.
    auto r = delta::appliquer({chemin_base, Sha256::de(de), chemin_patch, sortie, vers.size(), Sha256::de(vers)});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::lire_fichier(sortie), vers);
  }
}

// A frame header asking for a 2 GiB window (exponent 21 over 2^10), then
// one empty last raw block: a valid frame of no content.
std::string trame_a_grande_fenetre() {
  const unsigned char octets[] = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 21 << 3, 0x01, 0x00, 0x00};
  // The length is given explicitly because the array contains zero bytes, at which a plain C
  // string would end.
  return std::string(reinterpret_cast<const char*>(octets), sizeof octets);
}

// The patch of `cible` without its size in the header, for the decoder's own bound on the output.
std::string sans_taille(std::string_view base, std::string_view cible) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  // The base is referenced, not copied, so it must stay alive until the frame is finished. The
  // prefix serves for one frame only, and the decoder needs the same bytes to read it.
  ZSTD_CCtx_refPrefix(c, base.data(), base.size());
  std::string sortie(ZSTD_compressBound(cible.size()), '\0');
  ZSTD_inBuffer in{cible.data(), cible.size(), 0};
  ZSTD_outBuffer out{sortie.data(), sortie.size(), 0};
  // Streamed with no size given: the header then carries none.
  ZSTD_compressStream2(c, &out, &in, ZSTD_e_continue);
  // Takes up whatever input the first call left, since in.pos records the progress, then closes
  // the frame. Without it the decoder would see a truncated patch.
  ZSTD_compressStream2(c, &out, &in, ZSTD_e_end);
  ZSTD_freeCCtx(c);
  // The buffer was sized for the worst case; out.pos is the number of bytes really written.
  sortie.resize(out.pos);
  return sortie;
}

TEST_F(Delta, RefusAvantOuPendantLApplication) {
  auto patch = delta::creer(base, cible);
  ASSERT_TRUE(patch) << patch.error();
  struct Cas {
    std::string nom;
    // Changes the request, the patch bytes or the installed file, and leaves the rest valid so
    // that the refusal has one cause.
    std::function<void(delta::Reconstruction&, std::string& patch)> preparer;
    // A part of the error text. An empty string is found in every text, so that case accepts any
    // error: damaged bytes may be noticed at different stages.
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {"empreinte attendue autre", [](auto& a, auto&) { a.sha256 = Sha256::de("autre chose"); },
       "le delta ne redonne pas le fichier attendu"},
      {"delta tronqué", [](auto&, auto& p) { p.resize(p.size() / 2); }, "delta tronqué"},
      {"delta réduit à son en-tête", [](auto&, auto& p) { p.resize(3); }, "delta tronqué"},
      {"fenêtre démesurée", [](auto&, auto& p) { p = trame_a_grande_fenetre(); },
       "fenêtre du delta trop grande (2147483648 octets, au plus 134217728)"},
      {"version installée changée",
       [this](auto&, auto&) { test::ecrire_fichier(chemin_base, test::edite(test::edite(base))); },
       "version installée changée"},
      {"même taille, un octet changé",
       [this](auto&, auto&) {
         auto autre = base;
         // One flipped bit with the size unchanged: only the digest can tell this file from the
         // expected one.
         autre[autre.size() / 2] ^= 1;
         test::ecrire_fichier(chemin_base, autre);
       },
       "version installée changée"},
      {"version installée absente", [this](auto&, auto&) { fs::remove(chemin_base); }, "version installée illisible"},
      {"autre taille annoncée", [](auto& a, auto&) { a.taille -= 1; }, "le delta annonce"},
      {"données après la trame", [](auto&, auto& p) { p += "reste"; }, "données après la fin du delta"},
      {"pas une trame zstd", [](auto&, auto& p) { p = "GIF89a pas un delta"; }, "delta illisible"},
      {"octets abîmés", [](auto&, auto& p) { std::memset(p.data() + p.size() / 2, 0x55, 64); }, ""},
      {"plus d'octets que prévu, sans taille dans l'en-tête",
       [this](auto& a, auto& p) {
         // With no size in the header there is nothing to compare beforehand, so the excess shows
         // only while decoding.
         p = sans_taille(base, cible);
         a.taille -= 10;
       },
       "le delta donne plus de"},
      {"moins d'octets que prévu, sans taille dans l'en-tête",
       [this](auto& a, auto& p) {
         // Here too the header says nothing, and the shortage is known only when the frame ends 10
         // bytes early.
         p = sans_taille(base, cible);
         a.taille += 10;
       },
       "le delta donne"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Put back for each case, because earlier ones overwrite or delete it.
    test::ecrire_fichier(chemin_base, base);
    // A leftover output must be gone after a failure, even when the patch is refused before any
    // decoding.
    test::ecrire_fichier(sortie, "restes d'un essai précédent");
    auto a = reconstruction();
    std::string p = *patch;
    c.preparer(a, p);
    test::ecrire_fichier(chemin_patch, p);
    auto r = delta::appliquer(a);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.attendu), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(sortie)) << "rien ne reste du fichier refait";
  }
}

// Never more than the expected size reaches the output, whatever the frame says.
TEST_F(Delta, NEcritJamaisAuDelaDeLaTailleAttendue) {
  // A size in the header could have the patch refused at once; without it the limit has to act
  // during decoding.
  auto patch = sans_taille(base, cible);
  uint64_t ecrits = 0;
  size_t pos = 0;
  auto r = delta::decoder(
      base,
      [&](char* tampon, size_t n) -> Resultat<size_t> {
        // Gives at most what is left, then 0 once the patch is used up, which marks the end of the
        // input.
        n = std::min(n, patch.size() - pos);
        std::memcpy(tampon, patch.data() + pos, n);
        pos += n;
        return n;
      },
      [&](std::string_view morceau) -> Resultat<void> {
        ecrits += morceau.size();
        return {};
      },
      1000);
  ASSERT_FALSE(r);
  // An upper bound, not an equality: how much is delivered before the refusal depends on how the
  // decoder cuts its output.
  EXPECT_LE(ecrits, 1000u);
}

TEST(FenetrePermise, PlusGrandeDesDeuxTaillesArrondieBornee) {
  using delta::fenetre_permise;
  EXPECT_EQ(fenetre_permise(0, 0), delta::kFenetreMin);
  EXPECT_EQ(fenetre_permise(5 << 20, 3 << 20), delta::kFenetreMin);
  // One byte past 2^27 rounds up to the next power of two, 2^28.
  EXPECT_EQ(fenetre_permise((uint64_t{1} << 27) + 1, 10), uint64_t{1} << 28);
  // The larger size is now the second argument: 300 MiB rounds up to 512 MiB, which is 2^29.
  EXPECT_EQ(fenetre_permise(10, uint64_t{300} << 20), uint64_t{1} << 29);
  EXPECT_EQ(fenetre_permise(uint64_t{5} << 30, 0), delta::kFenetreMax);
}

// The same engine reads the manifests of launchers before patches and after.
TEST(ManifesteAvecDeltas, AncienEtNouveauFormatsLusParLeMemeMoteur) {
  const std::string a = std::string(64, 'a'), b = std::string(64, 'b'), c = std::string(64, 'c');
  const std::string ancien =
      std::format(R"({{"build":"b8","fichiers":{{"jeu.js":{{"taille":10,"sha256":"{}"}}}}}})", a);
  // Two patches in the two accepted forms, an object with named members and an array read by
  // position. The object also carries an unknown member, which must be ignored. {0} is the digest
  // of the new file; {1} and {2} swap roles between the patches, as base and as patch digest.
  const std::string nouveau = std::format(
      R"({{"build":"b8","fichiers":{{"jeu.js":{{"taille":10,"sha256":"{0}","deltas":[)"
      R"({{"base":"{1}","tailleBase":9,"depuis":"jeu.js","chemin":"deltas/{1}/{0}.zst","taille":4,"sha256":"{2}","futur":1}},)"
      R"(["{2}",8,"app.1234abcd.js","deltas/{2}/{0}.zst",5,"{1}"]]}}}}}})",
      a, b, c);
  auto vieux = analyser_manifeste(ancien);
  auto neuf = analyser_manifeste(nouveau);
  ASSERT_TRUE(vieux) << vieux.error();
  ASSERT_TRUE(neuf) << neuf.error();
  const auto& e = neuf->fichiers.at("jeu.js");
  EXPECT_EQ(e.taille, vieux->fichiers.at("jeu.js").taille);
  EXPECT_EQ(e.sha256, vieux->fichiers.at("jeu.js").sha256);
  EXPECT_TRUE(vieux->fichiers.at("jeu.js").deltas.empty());
  // Stops the test here if the count is wrong, since the lines below index the list.
  ASSERT_EQ(e.deltas.size(), 2u);
  EXPECT_EQ(e.deltas[0].base, b);
  EXPECT_EQ(e.deltas[0].taille_base, 9u);
  EXPECT_EQ(e.deltas[0].depuis, "jeu.js");
  EXPECT_EQ(e.deltas[0].chemin, std::format("deltas/{}/{}.zst", b, a));
  EXPECT_EQ(e.deltas[0].taille, 4u);
  EXPECT_EQ(e.deltas[0].sha256, c);
  EXPECT_EQ(e.deltas[1].depuis, "app.1234abcd.js");
  EXPECT_EQ(e.deltas[1].taille, 5u);

  // A list this launcher cannot read costs only the patches: the entry stays as an older launcher reads it.
  for (const std::string deltas :
       {R"("deltas":{})", R"("deltas":[{"base":"x"}])", R"("deltas":[],"deltas":[])",
        R"("deltas":[{"base":"x","tailleBase":-1,"depuis":"","chemin":"","taille":1,"sha256":""}])"}) {
    SCOPED_TRACE(deltas);
    auto m = analyser_manifeste(
        std::format(R"({{"build":"b8","fichiers":{{"jeu.js":{{"taille":10,"sha256":"{}",{}}}}}}})", a, deltas));
    // The manifest as a whole is still read, even with the member given twice, whereas a repeated
    // taille or fichiers makes it fail.
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->fichiers.at("jeu.js").taille, 10u);
    EXPECT_TRUE(m->fichiers.at("jeu.js").deltas.empty());
  }
}

}  // namespace
}  // namespace ls
