// The publishing tool: what it writes, what it refuses, and that the engine
// reads and installs what it publishes.
#include "installation/publication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <format>

#include "installation/banc.h"
#include "installation/installe.h"
#include "installation/lire_version.h"
#include "installation/maj_jeu.h"
#include "socle/sha256.h"

namespace ls {
namespace {

namespace fs = std::filesystem;
using Arbre = std::map<std::string, std::string>;

// Covers names and contents that are easily mishandled: nested folders, spaces, an accent, "+" and
// "@", a leading dot, and an empty file. The sizes are 6 + 22 + 4 + 1 + 0 = 33 bytes, a total that
// the test of the executable has written out, so a change here must be carried over there.
const Arbre kBuild = {
    {"index.html", "<html>"},
    {"jeu.js", "console.log('bonjour')"},
    {"sons/forêt profonde/pluie+vent@nuit.ogg", "OggS"},
    {".htaccess", "x"},
    {"vide.txt", ""},
};

// `build` and `sortie` are siblings, since publishing refuses either one inside the other. SetUp
// does not create `sortie`, which lets the refusal test take its absence as proof that nothing was
// written. `d` must stay declared first, because the other members are initialised from it.
class Publication : public ::testing::Test {
 protected:
  test::DossierTemp d;
  fs::path build = d.chemin() / "build";
  fs::path sortie = d.chemin() / "sortie";
  void SetUp() override {
    for (const auto& [chemin, contenu] : kBuild) test::ecrire_fichier(build / chemin, contenu);
    fs::create_directories(build / "dossier vide");
  }
};

TEST_F(Publication, CopieLesFichiersPuisLeManifesteEtLaVersion) {
  auto bilan = publier_build(build, "b7", sortie);
  ASSERT_TRUE(bilan.has_value()) << bilan.error();
  // The count covers the files of the build only, without the two documents written beside them.
  EXPECT_EQ(bilan->fichiers, kBuild.size());

  auto manifeste = analyser_manifeste(test::lire_fichier(sortie / "manifeste.json"));
  ASSERT_TRUE(manifeste.has_value()) << manifeste.error();
  EXPECT_EQ(manifeste->build, "b7");
  ASSERT_EQ(manifeste->fichiers.size(), kBuild.size());
  uint64_t octets = 0;
  for (const auto& [chemin, contenu] : kBuild) {
    SCOPED_TRACE(chemin);
    // Asserted before the calls to at(), which would throw on a missing path instead of naming it.
    ASSERT_TRUE(manifeste->fichiers.contains(chemin));
    EXPECT_EQ(manifeste->fichiers.at(chemin).taille, contenu.size());
    EXPECT_EQ(manifeste->fichiers.at(chemin).sha256, Sha256::de(contenu));
    EXPECT_EQ(test::lire_fichier(sortie / chemin), contenu);
    octets += contenu.size();
  }
  EXPECT_EQ(bilan->octets, octets);
  auto version = analyser_version(test::lire_fichier(sortie / "version.json"));
  ASSERT_TRUE(version.has_value()) << version.error();
  EXPECT_EQ(version->build, "b7");

  // Exactly the build and the two documents: no temporary file left, no empty folder copied.
  auto arbre = test::arborescence(sortie);
  // The listing also holds folders, with a trailing "/", such as the one for "sons"; kBuild names
  // only files.
  std::erase_if(arbre, [](const auto& e) { return e.first.ends_with("/"); });
  Arbre attendu = kBuild;
  // The documents' text is taken from the output itself, so this comparison proves only that they
  // are there and nothing else is. Their contents were checked above by parsing them.
  attendu["manifeste.json"] = test::lire_fichier(sortie / "manifeste.json");
  attendu["version.json"] = test::lire_fichier(sortie / "version.json");
  EXPECT_EQ(arbre, attendu);
  // Needs its own check, because folder entries were removed from the listing before the
  // comparison.
  EXPECT_FALSE(fs::exists(sortie / "dossier vide"));

  // Publishing again over the same folder replaces the documents.
  test::ecrire_fichier(build / "jeu.js", "console.log('b8')");
  ASSERT_TRUE(publier_build(build, "b8", sortie).has_value());
  EXPECT_EQ(analyser_version(test::lire_fichier(sortie / "version.json"))->build, "b8");
  EXPECT_EQ(analyser_manifeste(test::lire_fichier(sortie / "manifeste.json"))->fichiers.at("jeu.js").sha256,
            Sha256::de("console.log('b8')"));
}

// The cases about folders nested in each other use the fixture's build; those about a forbidden
// entry use `b`, which `preparer` spoils in one way. Messages repeat the path as it was given, so
// "build/" keeps its final slash. The exception is a name that is not UTF-8: its bad byte 0xFF is
// shown as U+FFFD, the bytes EF BF BD.
TEST_F(Publication, RefuseAvecUnMessageClair) {
  struct Cas {
    std::string nom;
    std::function<void()> preparer;
    fs::path build, sortie;
    std::string identifiant, erreur;
  };
  test::DossierTemp autre;
  auto b = autre.chemin() / "b";
  std::vector<Cas> cas = {
      {"sortie dans le build", [] {}, build, build / "publie", "b7",
       "le dossier de sortie est dans le dossier du build : " + (build / "publie").string()},
      {"sortie = build", [] {}, build, build.string() + "/", "b7",
       "le dossier de sortie est dans le dossier du build : " + build.string() + "/"},
      {"build dans la sortie", [] {}, build, d.chemin(), "b7",
       "le dossier du build est dans le dossier de sortie : " + build.string()},
      {"build absent", [] {}, d.chemin() / "absent", sortie, "b7",
       "dossier du build introuvable : " + (d.chemin() / "absent").string()},
      {"identifiant vide", [] {}, build, sortie, "", "identifiant du build vide"},
      {"deux-points", [&] { test::ecrire_fichier(b / "a/c:d.js", "x"); }, b, sortie, "b7",
       "nom refusé par le launcher : a/c:d.js"},
      {"barre inverse", [&] { test::ecrire_fichier(b / "a\\b.js", "x"); }, b, sortie, "b7",
       "nom refusé par le launcher : a\\b.js"},
      {"lien", [&] { fs::create_symlink("/etc/hostname", b / "lien"); }, b, sortie, "b7",
       "lien symbolique refusé dans le build : lien"},
      {"tube", [&] { ::mkfifo((b / "d/tube").c_str(), 0600); }, b, sortie, "b7",
       "fichier spécial refusé dans le build : d/tube"},
      {"nom réservé", [&] { test::ecrire_fichier(b / "version.json", "{}"); }, b, sortie, "b7",
       "nom réservé aux documents du serveur : version.json"},
      {"pas de l'UTF-8", [&] { test::ecrire_fichier(b / "a\xff.js", "x"); }, b, sortie, "b7",
       "nom de fichier qui n'est pas de l'UTF-8 : a\xEF\xBF\xBD.js"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Starting again from an empty folder keeps the bad entry of one case from causing the refusal
    // of the next.
    fs::remove_all(b);
    test::ecrire_fichier(b / "index.html", "x");
    // mkfifo does not create parent folders, so "d" must exist before the case that puts a pipe in
    // it.
    fs::create_directories(b / "d");
    c.preparer();
    auto r = publier_build(c.build, c.identifiant, c.sortie);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.erreur);
    // All checks must come before the first write: even creating the output folder and then
    // refusing would fail here.
    EXPECT_FALSE(fs::exists(sortie)) << "rien n'est écrit";
    EXPECT_FALSE(fs::exists(build / "publie"));
  }
}

// Closes the loop between the two sides: what the tool writes is installed by the real update
// code, and the result must equal the original build, odd names and empty file included.
TEST_F(Publication, LeMoteurInstalleCeQuiEstPublie) {
  ASSERT_TRUE(publier_build(build, "b7", sortie).has_value());
  test::CaptureJournal journal;
  auto r = test::installer_publication(sortie, d.chemin() / "jeu");
  ASSERT_TRUE(r.has_value()) << r.error().texte;
  EXPECT_EQ(*r, "b7");
  auto installe = test::arborescence(d.chemin() / "jeu" / "fichiers");
  std::erase_if(installe, [](const auto& e) { return e.first.ends_with("/"); });
  EXPECT_EQ(installe, kBuild);
}

// The executable itself: usage, exit status, messages on the error stream.
TEST_F(Publication, LExecutable) {
  auto executer = [](const std::string& arguments) { return test::executer_publier(arguments); };
  auto [sans, usage] = executer("");
  // The exit status tells the failures apart: 2 for wrong usage, as here and with an argument
  // missing below, 1 for a refused publication, 0 for success.
  EXPECT_EQ(sans, 2);
  EXPECT_TRUE(usage.starts_with("usage : publier <dossier-du-build> <identifiant-du-build> <dossier-de-sortie>\n"));
  EXPECT_EQ(executer("'" + build.string() + "' b7").first, 2);

  auto [refus, message] = executer("'" + build.string() + "' b7 '" + (build / "x").string() + "'");
  EXPECT_EQ(refus, 1);
  // The library's own message, with the program's name in front and a line break after it.
  EXPECT_EQ(message, "publier : le dossier de sortie est dans le dossier du build : " + (build / "x").string() + "\n");

  auto [ok, bilan] = executer("'" + build.string() + "' b7 '" + sortie.string() + "'");
  EXPECT_EQ(ok, 0) << bilan;
  EXPECT_EQ(bilan, std::format("build b7 publié : 5 fichiers (33 octets) dans {}\n", sortie.string()));
  EXPECT_EQ(analyser_version(test::lire_fichier(sortie / "version.json"))->build, "b7");
}

}  // namespace
}  // namespace ls
