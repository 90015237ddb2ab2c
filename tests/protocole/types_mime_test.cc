/*
 * Checks how a file path becomes a Content-Type, and the table behind that lookup. Two tests run
 * pairs of path and type through type_contenu, first for the usual web formats, then for letter
 * case and odd names. The last one walks kTableMime itself, because its order and key form are
 * rules that a path lookup would not reveal.
 */
#include "protocole/types_mime.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ls::protocole {
namespace {

struct CasType {
  const char* chemin;
  const char* type;
};

TEST(TypeContenu, TypesWebDuJeu) {
  const CasType cas[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a.htm", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "application/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"donnees.json", "application/json; charset=utf-8"},
      {"app.js.map", "text/plain; charset=utf-8"},
      {"lisez.txt", "text/plain; charset=utf-8"},
      {"carte.xml", "text/xml; charset=utf-8"},
      {"table.csv", "text/csv; charset=utf-8"},
      {"moteur.wasm", "application/wasm"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.avif", "image/avif"},
      {"a.bmp", "image/bmp"},
      {"a.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"a.ogg", "audio/ogg"},
      {"a.oga", "audio/ogg"},
      {"a.opus", "audio/ogg"},
      {"a.mp3", "audio/mpeg"},
      {"a.wav", "audio/wav"},
      {"a.m4a", "audio/m4a"},
      {"a.aac", "audio/aac"},
      {"a.flac", "audio/flac"},
      {"a.mp4", "video/mp4"},
      {"a.webm", "video/webm"},
      {"a.woff", "application/font-woff"},
      {"a.woff2", "font/woff2"},
      {"a.ttf", "font/ttf"},
      {"a.otf", "application/font-sfnt"},
      {"a.glb", "model/gltf-binary"},
      {"a.gltf", "model/gltf+json"},
      {"a.bin", "application/octet-stream"},
      {"a.zip", "application/zip"},
      {"a.gz", "application/gzip"},
      {"a.pdf", "application/pdf"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    EXPECT_EQ(type_contenu(std::filesystem::path("/racine/fichiers/sous") / c.chemin), c.type);
  }
}

TEST(TypeContenu, CasseExtensionsEtInconnus) {
  // The extension follows the std::filesystem rule: a leading dot alone starts a name, so ".cache"
  // has none, while "..png" has ".png". The last extension wins, which makes "archive.tar.gz" a
  // gzip file. An empty, unknown or non-ASCII extension falls back to application/octet-stream.
  const CasType cas[] = {
      {"IMAGE.PNG", "image/png"},
      {"Page.HtMl", "text/html; charset=utf-8"},
      {"LISEZMOI", "application/octet-stream"},
      {".cache", "application/octet-stream"},
      {"fin.", "application/octet-stream"},
      {"a.inconnue", "application/octet-stream"},
      {"a.\xFF", "application/octet-stream"},
      {"a.\xC3\xA9", "application/octet-stream"},
      {"..png", "image/png"},
      {".cache.json", "application/json; charset=utf-8"},
      {"archive.tar.gz", "application/gzip"},
      // From the database itself, not from the forced rows.
      {"doc.rtf", "application/rtf"},
      {"a.tiff", "image/tiff"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    // The directory name has a dot on purpose: "dossier.x/LISEZMOI" must still count as having no
    // extension.
    EXPECT_EQ(type_contenu(std::filesystem::path("dossier.x") / c.chemin), c.type);
  }
}

TEST(TypeContenu, TableTrieeEnMinusculesSansDoublon) {
  // A generated table that came out nearly empty would pass the loop below, so its size is checked
  // first.
  ASSERT_GT(detail::kTailleTableMime, 1000u);
  for (size_t i = 0; i < detail::kTailleTableMime; ++i) {
    std::string_view ext = detail::kTableMime[i].extension;
    SCOPED_TRACE(ext);
    EXPECT_FALSE(ext.empty());
    // Keys are stored without a dot and in lower case, so a path's extension has to be brought to
    // that form before it is compared.
    EXPECT_EQ(ext.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ."), std::string_view::npos);
    if (i > 0) {
      // Strictly less refuses a duplicate as well as a wrong order. Comparing neighbours is
      // enough, since the order is transitive.
      EXPECT_LT(std::string_view(detail::kTableMime[i - 1].extension), ext);
    }
  }
}

}  // namespace
}  // namespace ls::protocole
