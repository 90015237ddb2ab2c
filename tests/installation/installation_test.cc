// Moving staged files into place and removing what the build no longer lists.
#include "installation/installation.h"

#include <gtest/gtest.h>

#include "installation/banc.h"
#include "installation/elaguer.h"
#include "socle/sha256.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// Each test lays out an old tree under `fichiers`, declares the new build with nouveau(), runs
// installer() and compares the whole resulting tree. The manifest and the `verifies` list play
// separate parts: the manifest says which paths may stay, the list says which staged files have to
// be moved into place.
class Installation : public ::testing::Test {
 protected:
  // Must stay the first member: `racine`, and through it `fichiers` and `staging`, are initialised
  // from it in declaration order.
  test::DossierTemp d;
  fs::path racine = d.chemin();
  fs::path fichiers = racine / "fichiers";
  // SetUp does not create this folder. It appears with the first staged file, so a test that
  // stages nothing runs the installation without it.
  fs::path staging = racine / "telechargement" / "verifies";
  test::FauxEmetteur emetteur;
  Manifeste manifeste{"b2", {}};
  std::vector<Verifie> verifies;

  void SetUp() override { fs::create_directories(fichiers); }

  // A file of the new build: listed, and staged when `telecharge`.
  void nouveau(const std::string& chemin, const std::string& contenu, bool telecharge = true) {
    // The path is listed even when nothing is staged, which is how a test marks an installed file
    // as one to keep. The size is in bytes, so an accented letter stored as UTF-8 counts for two.
    manifeste.fichiers[chemin] = Entree{contenu.size(), Sha256::de(contenu)};
    if (!telecharge) return;
    test::ecrire_fichier(staging / chemin, contenu);
    verifies.emplace_back(chemin, staging / chemin);
  }
  Resultat<void> installer() { return installer_fichiers(racine, manifeste, verifies, emetteur.fonction()); }
};

// One run covers a replaced file, files kept in place, stale files and a file in new folders.
TEST_F(Installation, RemplaceGardeEtElague) {
  test::ecrire_fichier(fichiers / "index.html", "ancien");
  test::ecrire_fichier(fichiers / "garde.js", "inchangé");
  test::ecrire_fichier(fichiers / "perime.js", "x");
  test::ecrire_fichier(fichiers / "vieux/seul.js", "x");
  test::ecrire_fichier(fichiers / "mixte/perime.js", "x");
  test::ecrire_fichier(fichiers / "mixte/garde.js", "inchangé");
  // A chain of folders with no file in it. None of the three levels is in the expected tree, so
  // removal has to work upwards from the deepest one.
  fs::create_directories(fichiers / "vide/plus/vide");
  nouveau("index.html", "nouveau");
  // Listed but not staged: the installed copy must survive without being moved or rewritten from
  // anywhere.
  nouveau("garde.js", "inchangé", false);
  nouveau("mixte/garde.js", "inchangé", false);
  nouveau("neuf/profond/a.js", "a");

  ASSERT_TRUE(installer().has_value());
  // The listing also holds folders, as keys ending in "/" with empty content. A folder left behind
  // empty, such as "vieux/", would therefore fail the comparison.
  EXPECT_EQ(test::arborescence(fichiers), (std::map<std::string, std::string>{
                                              {"garde.js", "inchangé"},
                                              {"index.html", "nouveau"},
                                              {"mixte/", ""},
                                              {"mixte/garde.js", "inchangé"},
                                              {"neuf/", ""},
                                              {"neuf/profond/", ""},
                                              {"neuf/profond/a.js", "a"},
                                          }));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(emetteur.etapes(), std::vector<std::string>{"installation"});
}

// A file cannot be renamed over a folder, so the old "carte" and its nested content have to be
// gone before the new file is moved in.
TEST_F(Installation, UnDossierALaPlaceDUnFichierEstRemplace) {
  test::ecrire_fichier(fichiers / "carte/nord.png", "x");
  test::ecrire_fichier(fichiers / "carte/sud/sud.png", "x");
  nouveau("carte", "un fichier désormais");
  ASSERT_TRUE(installer().has_value());
  EXPECT_EQ(test::arborescence(fichiers), (std::map<std::string, std::string>{{"carte", "un fichier désormais"}}));
}

TEST_F(Installation, UnFichierALaPlaceDUnDossierEstRemplace) {
  // The reverse: an old file stands where the new build needs a directory.
  test::ecrire_fichier(fichiers / "carte", "l'ancien fichier");
  // "carte" itself is not a listed path here, only the file below it is. The folder cannot be
  // created while a regular file holds its name.
  nouveau("carte/nord.png", "nord");
  ASSERT_TRUE(installer().has_value());
  EXPECT_EQ(test::arborescence(fichiers),
            (std::map<std::string, std::string>{{"carte/", ""}, {"carte/nord.png", "nord"}}));
}

// The links lead out of the game root. Removing the links themselves is required; following them
// would delete or overwrite files that do not belong to the game.
TEST_F(Installation, LesLiensSontRetiresCommeLiens) {
  test::DossierTemp ailleurs;
  test::ecrire_fichier(ailleurs.chemin() / "precieux/a.txt", "à garder");
  test::ecrire_fichier(ailleurs.chemin() / "b.txt", "à garder aussi");
  fs::create_directory_symlink(ailleurs.chemin() / "precieux", fichiers / "lien-dossier");
  fs::create_symlink(ailleurs.chemin() / "b.txt", fichiers / "lien-fichier");
  // This link occupies the path of a new file, so it goes through replacement, while the two
  // others are simply unlisted.
  fs::create_directory_symlink(ailleurs.chemin() / "precieux", fichiers / "remplace");
  nouveau("index.html", "x");
  nouveau("remplace", "un fichier");

  ASSERT_TRUE(installer().has_value());
  EXPECT_EQ(test::arborescence(fichiers),
            (std::map<std::string, std::string>{{"index.html", "x"}, {"remplace", "un fichier"}}));
  // Checking the far side shows that neither removal nor replacement went through a link.
  EXPECT_EQ(test::arborescence(ailleurs.chemin()), (std::map<std::string, std::string>{
                                                       {"b.txt", "à garder aussi"},
                                                       {"precieux/", ""},
                                                       {"precieux/a.txt", "à garder"},
                                                   }));
}

// With no call to nouveau(), both the manifest and the list of staged files are empty. Everything
// below `fichiers` goes, hidden files included, but the folder itself stays.
TEST_F(Installation, UnManifesteVideVideFichiersMaisLeGarde) {
  test::ecrire_fichier(fichiers / "a/b/c.js", "x");
  test::ecrire_fichier(fichiers / ".cache", "x");
  ASSERT_TRUE(installer().has_value());
  EXPECT_TRUE(fs::is_directory(fichiers));
  EXPECT_TRUE(fs::is_empty(fichiers));
}

TEST_F(Installation, LeJeuDeGardeIgnoreLesCheminsRefusesEtCompareParComposants) {
  // "../dehors" climbs out of the folder and "c:/x" starts with a drive, so neither may enter the
  // set. Two of the four paths remain.
  Fichiers liste{{"a/b.js", {}}, {"../dehors", {}}, {"c:/x", {}}, {"d", {}}};
  auto garder = a_garder(fichiers, liste);
  EXPECT_EQ(garder, (Garder{fichiers / "a" / "b.js", fichiers / "d"}));
  // std::filesystem::path compares element by element, so a path joined in one step finds the
  // entry that was built in two, whatever separator was inserted.
  EXPECT_TRUE(garder.contains(fichiers / "a/b.js"));
}

TEST_F(Installation, UnePremiereInstallationMetToutEnPlace) {
  // "fichiers" empty (from SetUp), then absent altogether.
  for (bool absent : {false, true}) {
    SCOPED_TRACE(absent ? "fichiers absent" : "fichiers vide");
    if (absent) fs::remove_all(fichiers);
    // nouveau() overwrites manifest entries but appends to this list. Without the clearing, the
    // second round would list each file twice while it is staged only once.
    verifies.clear();
    nouveau("index.html", "i");
    nouveau("a/b/c.js", "c");
    nouveau("a/d.js", "d");
    ASSERT_TRUE(installer().has_value());
    EXPECT_EQ(test::arborescence(fichiers), (std::map<std::string, std::string>{
                                                {"a/", ""},
                                                {"a/b/", ""},
                                                {"a/b/c.js", "c"},
                                                {"a/d.js", "d"},
                                                {"index.html", "i"},
                                            }));
    EXPECT_FALSE(fs::exists(staging));
  }
}

TEST_F(Installation, UnFichierPrepareAilleursEstAussiInstalle) {
  // Files staged elsewhere than the staging folder's own layout go one by one.
  nouveau("index.html", "i");
  test::DossierTemp ailleurs;
  // The staged name "x" has nothing in common with the installed one: the destination must come
  // from the first half of the pair, not from where the file was prepared.
  test::ecrire_fichier(ailleurs.chemin() / "x", "d");
  manifeste.fichiers["a/d.js"] = Entree{1, Sha256::de("d")};
  verifies.emplace_back("a/d.js", ailleurs.chemin() / "x");
  ASSERT_TRUE(installer().has_value());
  EXPECT_EQ(test::arborescence(fichiers),
            (std::map<std::string, std::string>{{"a/", ""}, {"a/d.js", "d"}, {"index.html", "i"}}));
}

TEST_F(Installation, UnRenommageImpossibleEchoueAvecLeTexteDuSysteme) {
  nouveau("a.js", "a");
  fs::remove(staging / "a.js");  // the staged file vanished
  auto r = installer();
  ASSERT_FALSE(r.has_value());
  // The expected text is built from the error code, so the test does not fix the wording used by
  // the standard library.
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace ls
