// The directory exchange and the moves that never overwrite.
#include <gtest/gtest.h>

#include <string>

#include "commun/dossier_temp.h"
#include "plateforme/echange.h"

namespace ls::plateforme {
namespace {

namespace fs = std::filesystem;

TEST(Echange, EchangeDeuxDossiersEtDeplaceSansJamaisEcraser) {
  test::DossierTemp d;
  fs::create_directories(d / "a");
  fs::create_directories(d / "b");
  // Same file name, different content: after the swap, only the content tells which directory now
  // stands at which path.
  test::ecrire_fichier(d / "a" / "x", "a");
  test::ecrire_fichier(d / "b" / "x", "b");
  // The result is an error code, so false means success.
  EXPECT_FALSE(echanger(d / "a", d / "b"));
  EXPECT_EQ(test::lire_fichier(d / "a" / "x"), "b");
  EXPECT_EQ(test::lire_fichier(d / "b" / "x"), "a");
  EXPECT_EQ(echanger(d / "a", d / "absent"), std::errc::no_such_file_or_directory);

  fs::create_directories(d / "vide");
  EXPECT_EQ(deplacer(d / "a", d / "vide"), std::errc::file_exists);  // a plain rename would replace it
  // Read after two failed calls, the exchange with a missing path and the refused move: neither
  // may have disturbed the source.
  EXPECT_EQ(test::lire_fichier(d / "a" / "x"), "b");
  EXPECT_FALSE(deplacer(d / "a", d / "c"));
  EXPECT_EQ(test::lire_fichier(d / "c" / "x"), "b");
  EXPECT_FALSE(fs::exists(d / "a"));

  EXPECT_TRUE(permission_refusee(std::make_error_code(std::errc::permission_denied)));
  EXPECT_TRUE(permission_refusee(std::make_error_code(std::errc::operation_not_permitted)));
  // A raw errno in the system category is a different error_code from the generic one above, yet
  // must be recognised too.
  EXPECT_TRUE(permission_refusee(std::error_code(EACCES, std::system_category())));
  EXPECT_FALSE(permission_refusee(std::make_error_code(std::errc::cross_device_link)));
}

}  // namespace
}  // namespace ls::plateforme
