// The mount point found for a folder, where the disk's cache flushes are sent.
#include "plateforme/cache_disque.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "commun/tmpfs.h"

namespace ls::plateforme {
namespace {

namespace fs = std::filesystem;

// Checks that the mount point found for a folder is the highest ancestor still on the same device,
// by comparing device numbers from stat. Each test works in a folder tree that the fixture creates
// and removes, with the process id in its name so that parallel runs don't collide.
dev_t peripherique(const fs::path& chemin) {
  struct stat s {};
  EXPECT_EQ(::stat(chemin.c_str(), &s), 0) << chemin;
  return s.st_dev;
}

class CacheDisque : public ::testing::Test {
 protected:
  void SetUp() override {
    dossier_ = fs::temp_directory_path() / ("ls-cache-disque-" + std::to_string(::getpid()));
    fs::create_directories(dossier_ / "a" / "b");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dossier_, ec);
  }
  fs::path dossier_;
};

TEST_F(CacheDisque, LePointDeMontageEstLeDernierDossierDuMemeDisque) {
  auto montage = point_de_montage(dossier_ / "a" / "b" / ".." / "b");
  ASSERT_TRUE(montage);
  EXPECT_EQ(peripherique(*montage), peripherique(dossier_));
  // The root is its own parent: without this test, the comparison below would fail when the folder
  // is on the root's disk.
  if (*montage != montage->root_path()) {
    EXPECT_NE(peripherique(montage->parent_path()), peripherique(dossier_));
  }
  EXPECT_EQ(point_de_montage(dossier_ / "absent"), std::nullopt);
}

TEST_F(CacheDisque, UnTmpfsMonteDansUnDossierEstSonPropreVolume) {
  test::Tmpfs tmpfs;
  if (auto raison = test::Tmpfs::monter(tmpfs, dossier_ / "a", 1 << 20)) GTEST_SKIP() << *raison;
  // Created after the mount, so that these folders are on the tmpfs and not hidden beneath it.
  fs::create_directories(dossier_ / "a" / "jeu" / "fichiers");
  // Not above it, where another device starts, nor below it.
  EXPECT_EQ(point_de_montage(dossier_ / "a" / "jeu" / "fichiers"), fs::canonical(dossier_ / "a"));
}

}  // namespace
}  // namespace ls::plateforme
