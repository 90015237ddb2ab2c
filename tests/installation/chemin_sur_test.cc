/*
 * Checks chemin_sur from both sides: relative paths that must be refused with nullopt, and unusual
 * but valid ones that must be joined below the base.
 */
#include "installation/chemin_sur.h"

#include <gtest/gtest.h>

namespace ls {
namespace {

TEST(CheminSur, RefuseCeQuiPourraitSortirDuDossier) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded NUL: "\0"sv has length 1, while the bare literal would become
  // an empty view and repeat the first case.
  const std::string_view refuses[] = {
      "",
      "/",
      "/etc/passwd",
      "a//b",
      "a/",
      "./a",
      "a/./b",
      "a/.",
      "../a",
      "a/../b",
      "a/..",
      "..",
      ".",
      "c:/jeu",
      "C:",
      "a:b",
      "a\\b",
      "\\a",
      "a/b\\",
      "//a",
      // The file system would see these names cut at the NUL.
      "jeu.pak\0"sv,
      "a\0/b"sv,
      "\0"sv,
      "a/\0b"sv,
  };
  for (std::string_view chemin : refuses) {
    SCOPED_TRACE(chemin);
    EXPECT_EQ(chemin_sur("/base", chemin), std::nullopt);
  }
}

TEST(CheminSur, JointLesPiecesSousLaBase) {
  // Dots are refused only when "." or ".." is a whole piece; "...", "..a" and "a.." are ordinary
  // names.
  struct Cas {
    std::string_view chemin;
    std::filesystem::path attendu;
  } cas[] = {
      {"index.html", "/base/index.html"},
      {"sons/forêt profonde/pluie.ogg", "/base/sons/forêt profonde/pluie.ogg"},
      {".cache/a", "/base/.cache/a"},
      {"a/.../b", "/base/a/.../b"},
      {"..a", "/base/..a"},
      {"a..", "/base/a.."},
      {"x y+z@w#.js", "/base/x y+z@w#.js"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    auto sur = chemin_sur("/base", c.chemin);
    ASSERT_TRUE(sur.has_value());
    // The count below starts from the two components of "/base", the root and the name. "a/.../b"
    // has two slashes, hence three pieces and five components in all.
    EXPECT_EQ(*sur, c.attendu);
    // One component per piece: nothing was taken as a separator or a root.
    EXPECT_EQ(std::distance(sur->begin(), sur->end()), 2 + std::count(c.chemin.begin(), c.chemin.end(), '/') + 1);
  }
}

}  // namespace
}  // namespace ls
