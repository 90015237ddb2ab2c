// Unpacking launcher archives, hostile ones included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commun/dossier_temp.h"
#include "maj/aide.h"
#include "maj/archive.h"

namespace ls::maj {
namespace {

using test::EntreeTar;
using Type = EntreeTar::Type;
namespace fs = std::filesystem;

// `is_empty` throws when the folder does not exist, so this check also requires that the target
// folder itself survived the refusal.
bool vide(const fs::path& d) { return fs::is_empty(d); }

TEST(Archive, DeballeSousLeDossierEnRetirantLePremierComposant) {
  test::DossierTemp d;
  // The entries cover what a normal release needs at once: a set-uid mode to strip, symbolic links
  // beside and above their own folder, a hard link and a file whose parent folders have no entry.
  // The hard link names its target with the leading "lanceur/", so that component has to be
  // removed from targets as well as from paths.
  auto archive = test::tar_gz({
      {"lanceur/", Type::Dossier, "", "", 0755},
      {"lanceur/long-sillage", Type::Fichier, "#!/bin/sh\necho nouveau\n", "", 04755},
      {"lanceur/lib/", Type::Dossier, "", "", 0755},
      {"lanceur/lib/libjeu.so.1", Type::Fichier, "bibliothèque"},
      {"lanceur/lib/libjeu.so", Type::Lien, "", "libjeu.so.1"},
      {"lanceur/lib/outil", Type::Lien, "", "../long-sillage"},
      {"lanceur/copie", Type::LienDur, "", "lanceur/long-sillage"},
      {"lanceur/profond/a/b/fichier", Type::Fichier, "sans dossiers déclarés"},
  });
  auto r = deballer(archive, d.chemin());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::lire_fichier(d / "long-sillage"), "#!/bin/sh\necho nouveau\n");
  EXPECT_EQ(test::lire_fichier(d / "lib/libjeu.so"), "bibliothèque");
  // The link text must be kept as written: from lib/, "../long-sillage" reaches the target
  // folder's root and no higher, so it is allowed.
  EXPECT_EQ(fs::read_symlink(d / "lib/outil"), "../long-sillage");
  EXPECT_EQ(test::lire_fichier(d / "profond/a/b/fichier"), "sans dossiers déclarés");
  // Both names must lead to the same file on disk; a second file with equal content would fail
  // here.
  EXPECT_TRUE(fs::equivalent(d / "copie", d / "long-sillage"));
  struct stat st {};
  ASSERT_EQ(stat((d / "long-sillage").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(st.st_mode & S_ISUID) << "set-uid must be dropped";
  EXPECT_FALSE(fs::exists(d / "lanceur"));
}

// Here "." plays the part of the leading folder: "./long-sillage" must land at the target's root.
TEST(Archive, AccepteLesArchivesFaitesDepuisLeDossierLuiMeme) {
  test::DossierTemp d;
  auto r = deballer(test::tar_gz({{"./", Type::Dossier}, {"./long-sillage", Type::Fichier, "x"}}), d.chemin());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::lire_fichier(d / "long-sillage"), "x");
}

// Several cases start with a harmless lanceur/a. An unpacker that wrote entries as it read them
// would leave that file behind, so the empty folder at the end shows that the whole archive is
// judged before the first write.
TEST(Archive, RefuseLesArchivesHostilesSansRienEcrire) {
  struct Cas {
    std::string nom;
    std::vector<EntreeTar> entrees;
    std::string erreur;
  };
  // Link targets are counted from the link's own folder once the leading component is gone.
  // lanceur/haut sits at depth 0, so one ".." already leads out; lanceur/a/b/lien sits at depth 2
  // and needs three. Order must not matter either: the file under lanceur/lien comes before the
  // link itself, and the hard link to a symbolic link is tried both before and after its target.
  const std::vector<Cas> cas = {
      {"chemin absolu",
       {{"lanceur/a", Type::Fichier, "a"}, {"/tmp/evade", Type::Fichier, "x"}},
       "chemin absolu refusé dans l'archive : /tmp/evade"},
      {"remontée",
       {{"lanceur/a", Type::Fichier, "a"}, {"lanceur/../../evade", Type::Fichier, "x"}},
       "chemin avec « .. » refusé dans l'archive : lanceur/../../evade"},
      {"lien absolu",
       {{"lanceur/a", Type::Fichier, "a"}, {"lanceur/etc", Type::Lien, "", "/etc"}},
       "lien refusé dans l'archive : lanceur/etc -> /etc"},
      {"lien qui sort",
       {{"lanceur/a", Type::Fichier, "a"}, {"lanceur/haut", Type::Lien, "", "../dehors"}},
       "lien refusé dans l'archive : lanceur/haut -> ../dehors"},
      {"lien qui sort de plus haut",
       {{"lanceur/a/b/lien", Type::Lien, "", "../../../x"}},
       "lien refusé dans l'archive : lanceur/a/b/lien -> ../../../x"},
      // Through d/s → "..", "d/s/../.." would lead out although it looks inside.
      {"remontée après descente",
       {{"lanceur/d/s", Type::Lien, "", ".."}, {"lanceur/l", Type::Lien, "", "d/s/../.."}},
       "lien refusé dans l'archive : lanceur/l -> d/s/../.."},
      {"écriture à travers un lien",
       {{"lanceur/lien/x", Type::Fichier, "x"}, {"lanceur/lien", Type::Lien, "", "sous"}},
       "entrée placée sous un lien refusée dans l'archive : lanceur/lien/x"},
      {"lien dur absolu",
       {{"lanceur/mdp", Type::LienDur, "", "/etc/passwd"}},
       "chemin absolu refusé dans l'archive : /etc/passwd"},
      // "../b" stays inside from lanceur/a, leads out from lanceur/dur.
      {"lien dur vers un lien placé plus haut",
       {{"lanceur/a/haut", Type::Lien, "", "../b"}, {"lanceur/dur", Type::LienDur, "", "lanceur/a/haut"}},
       "lien dur vers un lien symbolique refusé dans l'archive : lanceur/dur -> lanceur/a/haut"},
      {"lien dur vers un lien, le lien après",
       {{"lanceur/dur", Type::LienDur, "", "lanceur/a/haut"}, {"lanceur/a/haut", Type::Lien, "", "../b"}},
       "lien dur vers un lien symbolique refusé dans l'archive : lanceur/dur -> lanceur/a/haut"},
      {"lien dur vers un autre dossier",
       {{"lanceur/a", Type::Fichier, "a"}, {"lanceur/b", Type::LienDur, "", "autre/a"}},
       "lien refusé dans l'archive : lanceur/b -> autre/a"},
      {"tube nommé",
       {{"lanceur/a", Type::Fichier, "a"}, {"lanceur/tube", Type::Fifo}},
       "type d'entrée refusé dans l'archive : lanceur/tube"},
      {"deux dossiers de tête",
       {{"lanceur/a", Type::Fichier, "a"}, {"autre/b", Type::Fichier, "b"}},
       "archive refusée : plusieurs dossiers de tête (lanceur et autre)"},
      {"fichier de tête", {{"lanceur", Type::Fichier, "a"}}, "entrée hors du dossier de tête de l'archive : lanceur"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // A fresh folder for each case, so that nothing left by one can hide or cause a failure in the
    // next.
    test::DossierTemp d;
    auto r = deballer(test::tar_gz(c.entrees), d.chemin());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.erreur);
    EXPECT_TRUE(vide(d.chemin()));
  }
}

TEST(Archive, RefusePlusDeCentMilleEntrees) {
  std::vector<EntreeTar> entrees;
  entrees.reserve(kEntreesMax + 1);
  // The bound is inclusive, which gives kEntreesMax + 1 entries, one more than allowed. The
  // expected text spells the number out, so it has to change together with the constant.
  for (size_t i = 0; i <= kEntreesMax; ++i) entrees.push_back({"lanceur/f" + std::to_string(i), Type::Fichier});
  test::DossierTemp d;
  auto r = deballer(test::tar_gz(entrees), d.chemin());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "archive refusée : plus de 100000 entrées");
  EXPECT_TRUE(vide(d.chemin()));
}

TEST(Archive, RefuseCeQuiDepasseSaTailleDepliee) {
  // Two files whose sizes add up just above the cap: neither is written.
  auto archive = test::tar_gz(
      {{"lanceur/a", Type::Fichier, std::string(600, 'a')}, {"lanceur/b", Type::Fichier, std::string(401, 'b')}});
  test::DossierTemp d;
  // 600 and 401 bytes each fit under 1000, but their sum of 1001 does not: the cap applies to the
  // running total and not to single files.
  auto r = deballer(archive, d.chemin(), 1000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "archive refusée : plus de 1000 octets une fois dépliée");
  EXPECT_TRUE(vide(d.chemin()));
  test::DossierTemp juste;
  // The same archive passes with a cap of 1001, so a total equal to the cap is accepted.
  auto ok = deballer(archive, juste.chemin(), 1001);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(std::filesystem::file_size(juste.chemin() / "b"), 401u);
}

TEST(Archive, UneArchiveIlliblePorteLeTexteDuLecteur) {
  // Half of a valid archive starts like a good one and breaks off later, so the failure comes in
  // the middle of reading, unlike the plain text, which is not an archive from its first byte.
  auto bonne = test::tar_gz({{"lanceur/a", Type::Fichier, std::string(100000, 'a')}});
  const std::pair<std::string, std::string> cas[] = {
      {"pas une archive", "pas une archive du tout"},
      {"tronquée", bonne.substr(0, bonne.size() / 2)},
  };
  for (const auto& [nom, octets] : cas) {
    SCOPED_TRACE(nom);
    test::DossierTemp d;
    auto r = deballer(octets, d.chemin());
    ASSERT_FALSE(r);
    // Only the prefix is compared, because the rest is the reader's own wording.
    EXPECT_TRUE(r.error().starts_with("archive illisible : ")) << r.error();
    EXPECT_TRUE(vide(d.chemin()));
  }
}

}  // namespace
}  // namespace ls::maj
