/*
 * Covers the launcher's embedded files: finding an entry from a request path, choosing its type,
 * and decompressing its Brotli content, first step by step and then chained in servir_actif. Most
 * tests build a small table in memory, whose contents name their own key so that a wrong entry
 * shows up. The last test takes the table made at build time and compares it with the source files
 * on disk.
 */
#include "socle/actifs.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ls::test {
// Declared by hand here, so this signature must follow the definition linked into the test.
std::span<const Actif> actifs_essai();
}

namespace ls {
namespace {

std::string compresser(std::string_view texte) {
  // taille goes into the encoder as the room available and comes back as the length written, which
  // is why the string is cut to it afterwards.
  size_t taille = BrotliEncoderMaxCompressedSize(texte.size());
  std::string sortie(taille, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, texte.size(),
                                    reinterpret_cast<const uint8_t*>(texte.data()), &taille,
                                    reinterpret_cast<uint8_t*>(sortie.data())));
  sortie.resize(taille);
  return sortie;
}

// A table like the real one, plus entries that exercise the ".html" and
// "/index.html" steps. The content of each entry is its own key.
class Table {
 public:
  explicit Table(std::vector<std::string> cles) : cles_(std::move(cles)) {
    // compresses_ is filled completely before actifs_ is built from it, so a reallocation cannot
    // move a string that an entry may already refer to.
    for (const auto& c : cles_) compresses_.push_back(compresser("contenu de " + c));
    for (size_t i = 0; i < cles_.size(); ++i) actifs_.push_back(Actif{cles_[i], compresses_[i]});
  }
  std::span<const Actif> actifs() const { return actifs_; }

 private:
  std::vector<std::string> cles_, compresses_;
  std::vector<Actif> actifs_;
};

const Table& table_lanceur() {
  // Built once, on the first call, and kept until the program ends, so entry pointers found in it
  // stay valid across tests.
  static const Table t({"/index.html", "/lanceur.js", "/icone.png", "/AlegreyaD1-Regular.ttf",
                        "/AlegreyaD1-ExtraBold.ttf", "/OFL.txt", "/aide.html", "/guide/index.html"});
  return t;
}

TEST(Actifs, ReglesDeRecherche) {
  struct Cas {
    std::string_view chemin;
    std::string_view attendu;
  };
  // The query and fragment are cut off first: "/lanceur.js?v=2#haut" is looked up as
  // "/lanceur.js". "/aide" is then found by adding ".html" and "/guide" by adding "/index.html".
  // What still has no match gets the page, including "/guide/" and "/lanceur.js/", because a final
  // slash is not removed.
  const Cas cas[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/lanceur.js", "/lanceur.js"},
      {"lanceur.js", "/lanceur.js"},
      {"/OFL.txt", "/OFL.txt"},
      {"/x", "/index.html"},
      {"/index.html?maj=1", "/index.html"},
      {"/?maj=1", "/index.html"},
      {"/lanceur.js?v=2#haut", "/lanceur.js"},
      {"/AlegreyaD1-Regullar.ttf", "/index.html"},  // a mistyped font name gets the page
      {"/LANCEUR.JS", "/index.html"},               // names are compared exactly
      {"/aide", "/aide.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/index.html"},
      {"/lanceur.js/", "/index.html"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.chemin));
    const Actif* a = trouver_actif(table_lanceur().actifs(), c.chemin);
    // ASSERT rather than EXPECT, since the next line dereferences the pointer.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->chemin, c.attendu);
  }
}

TEST(Actifs, ServirDecompresseEtTypeLeContenu) {
  // The type comes from the entry found, not from the path asked for: a missing .ttf is answered
  // with the page as text/html, not as a font.
  auto f = servir_actif(table_lanceur().actifs(), "/absent.ttf?x");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->chemin, "/index.html");
  EXPECT_EQ(f->type, "text/html");
  EXPECT_EQ(f->contenu, "contenu de /index.html");

  f = servir_actif(table_lanceur().actifs(), "/icone.png");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->type, "image/png");
  EXPECT_EQ(f->contenu, "contenu de /icone.png");
}

TEST(Actifs, TypesParExtension) {
  // The last extension decides, so "/index.html.br" is not HTML. This list is short: JSON has no
  // entry and gets the generic type.
  const std::pair<std::string_view, std::string_view> cas[] = {
      {"/index.html", "text/html"},
      {"/lanceur.js", "text/javascript"},
      {"/icone.png", "image/png"},
      {"/AlegreyaD1-Regular.ttf", "font/ttf"},
      {"/OFL.txt", "text/plain"},
      {"/donnees.json", "application/octet-stream"},
      {"/index.html.br", "application/octet-stream"},
      {"/sans-extension", "application/octet-stream"},
  };
  for (const auto& [chemin, type] : cas) {
    SCOPED_TRACE(std::string(chemin));
    EXPECT_EQ(type_actif(chemin), type);
  }
}

TEST(Actifs, TableSansPage) {
  // Without "/index.html" the fallback has no target: the lookup returns null and servir_actif
  // turns that into an error. An exact match still works.
  const Table t({"/lanceur.js"});
  EXPECT_EQ(trouver_actif(t.actifs(), "/x"), nullptr);
  EXPECT_EQ(trouver_actif(t.actifs(), "/lanceur.js")->chemin, "/lanceur.js");
  auto f = servir_actif(t.actifs(), "/");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "page du launcher absente des fichiers embarqués");
}

TEST(Actifs, DecompressionBrotli) {
  // Larger than the decoder's output buffer, so that it is filled several times.
  std::string gros;
  // The numbers jump about (0, 7919, 5831, ...), so the text does not shrink to almost nothing.
  // About 61,000 rounds are needed, and the product stays near 486 million, within int.
  for (int i = 0; gros.size() < 300'000; ++i) gros += std::to_string(i * 7919 % 10007) + ",";
  const std::string compresse = compresser(gros);
  auto r = decompresser_brotli(compresse);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, gros);

  struct Cas {
    std::string nom;
    std::string entree;
    std::string erreur_commence_par;
  };
  // Empty input counts as truncated, since even an empty Brotli stream has a few bits. Bytes after
  // a complete stream are an error too, not ignored. Prefixes are compared because the unreadable
  // case goes on with more detail.
  const Cas cas[] = {
      {"tronqué", compresse.substr(0, compresse.size() / 2), "données Brotli tronquées"},
      {"vide", "", "données Brotli tronquées"},
      {"suivi d'octets", compresse + "xyz", "données Brotli invalides : octets après la fin du flux"},
      {"illisible", std::string(64, '\xff'), "données Brotli invalides : "},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto e = decompresser_brotli(c.entree);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().starts_with(c.erreur_commence_par)) << e.error();
  }

  const std::string abime(64, '\xff');
  // servir_actif puts the entry's path before the decoder's message, so the error tells which
  // embedded file is damaged.
  const Actif casse[] = {{"/index.html", abime}};
  auto f = servir_actif(casse, "/");
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().starts_with("/index.html : données Brotli invalides : ")) << f.error();
}

// The build-time embedding (cmake/actifs.cmake) gives back each file's exact bytes.
TEST(Actifs, TableEmbarqueeALaConstruction) {
  // Entries are compared by index, so the table must keep the same order as this list.
  const auto actifs = test::actifs_essai();
  const std::vector<std::string> noms = {"index.html", "essai.js", "notes.txt"};
  ASSERT_EQ(actifs.size(), noms.size());
  for (size_t i = 0; i < noms.size(); ++i) {
    SCOPED_TRACE(noms[i]);
    EXPECT_EQ(actifs[i].chemin, "/" + noms[i]);
    // Binary mode keeps the stream from translating line ends, which matters for a byte-for-byte
    // comparison.
    std::ifstream f(std::string(LS_PAGE_ESSAI) + "/" + noms[i], std::ios::binary);
    ASSERT_TRUE(f);
    const std::string attendu{std::istreambuf_iterator<char>(f), {}};
    auto contenu = decompresser_brotli(actifs[i].brotli);
    ASSERT_TRUE(contenu) << contenu.error();
    EXPECT_EQ(*contenu, attendu);
  }
}

}  // namespace
}  // namespace ls
