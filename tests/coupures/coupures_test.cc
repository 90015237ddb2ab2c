// Short series of the crash trials, and the checks they rest on.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "coupures/controle.h"
#include "coupures/disque.h"
#include "coupures/serie_courant.h"
#include "coupures/serie_lanceur.h"
#include "coupures/serie_moteur.h"

namespace ls::coupures {
namespace {

namespace fs = std::filesystem;

// The trials share one Terrain because it is held in a static member; tests must therefore not
// count on finding its folders untouched.
class Coupures : public ::testing::Test {
 protected:
  // One scratch folder, server and pair of installed builds for the whole binary.
  static void SetUpTestSuite() {
    // Small enough for the suite; the studio's `coupures` runs the long series.
    auto t = Terrain::preparer({.taille_gros = size_t{2} << 20, .petits = 40, .graine = 7, .mesures = 1});
    ASSERT_TRUE(t) << t.error();
    terrain_ = std::move(*t);
  }
  static void TearDownTestSuite() { terrain_.reset(); }
  // ASSERT_TRUE in SetUpTestSuite only leaves that function, so terrain_ may still be null here.
  // Stopping now keeps the test bodies from dereferencing it.
  void SetUp() override { ASSERT_TRUE(terrain_); }

  // Replaces the whole content of an existing file. The parent directory must already exist, as
  // the stream does not create it.
  static void ecrire(const fs::path& chemin, std::string_view contenu) {
    std::ofstream(chemin, std::ios::binary | std::ios::trunc).write(contenu.data(), std::ssize(contenu));
  }

  static inline std::unique_ptr<Terrain> terrain_;
};

// The checks must see what a cut could do wrong, or the series prove nothing.
TEST_F(Coupures, LeControleVoitCeQuUneCoupurePourraitAbimer) {
  const auto& [a, b] = terrain_->builds();
  enum class Installe { Garde, Efface };  // mid-update states have no installe.json
  struct Cas {
    const char* nom;
    const Build& depart;
    Installe installe;
    std::function<void(const fs::path& racine)> abimer;
    // An exact count, so a check that reports the same damage twice, or something unrelated, fails
    // as well.
    size_t etrangers;
    bool enregistrement_faux;
  };
  // Rows start from a complete installation and damage it in one respect, so the expected findings
  // can be traced to that damage. The first row is the counterpart: a legitimate mixture that must
  // raise nothing.
  const Cas cas[] = {
      {"un mélange des deux builds", a, Installe::Efface,
       [&](const fs::path& r) {
         ecrire(r / "fichiers/index.html", b.fichiers.at("index.html"));
         // The new build has a file at this path. Whatever the old one holds there, even a
         // directory with content, must go before the file can be created.
         fs::remove_all(r / "fichiers/sons/ambiance");
         ecrire(r / "fichiers/sons/ambiance", b.fichiers.at("sons/ambiance"));
         ecrire(r / "fichiers/ajout.txt", b.fichiers.at("ajout.txt"));
       },
       0, false},
      {"un fichier tronqué", a, Installe::Efface,
       [&](const fs::path& r) { fs::resize_file(r / "fichiers/donnees/monde.pak", 1000); }, 1, false},
      {"un fichier vide à un chemin du nouveau build", a, Installe::Efface,
       [&](const fs::path& r) { ecrire(r / "fichiers/ajout.txt", ""); }, 1, false},
      {"un fichier qu'aucun manifeste ne liste", a, Installe::Efface,
       [&](const fs::path& r) { ecrire(r / "fichiers/intrus.txt", "x"); }, 1, false},
      {"un dossier qu'aucun build n'a", a, Installe::Efface,
       [&](const fs::path& r) { fs::create_directory(r / "fichiers/inconnu"); }, 1, false},
      {"installe.json nomme le nouveau build sur l'ancien", a, Installe::Garde,
       [&](const fs::path& r) { ecrire(r / "installe.json", R"({"build":"b42"})"); }, 0, true},
      {"installe.json nomme un build dont un fichier manque", b, Installe::Garde,
       [&](const fs::path& r) { fs::remove(r / "fichiers/ajout.txt"); }, 0, true},
      {"installe.json sans index.html : le moteur ne s'y fie pas", a, Installe::Garde,
       [&](const fs::path& r) {
         // The same false record as two rows above, but with index.html gone the engine would not
         // skip the update, so no fault is expected.
         ecrire(r / "installe.json", R"({"build":"b42"})");
         fs::remove(r / "fichiers/index.html");
       },
       0, false},
  };
  const auto racine = terrain_->dossier() / "controle";
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    ASSERT_TRUE(terrain_->installer_jeu(c.depart, racine));
    // Done before the damage. A record left beside a mixed tree could be judged false and hide
    // what the row is meant to show.
    if (c.installe == Installe::Efface) fs::remove(racine / "installe.json");
    c.abimer(racine);
    // The pair keeps this order even for the row that starts from b, because file contents are
    // accepted from either side.
    auto constat = examiner_jeu(racine, a, b);
    EXPECT_EQ(constat.etrangers.size(), c.etrangers);
    EXPECT_EQ(!constat.enregistrement_faux.empty(), c.enregistrement_faux) << constat.enregistrement_faux;
  }
}

TEST_F(Coupures, LeMoteurTueAuHasardLaisseUnJeuQueLaReprisePorteAuNouveauBuild) {
  auto bilan = serie_moteur(*terrain_, {.essais = 6, .graine = 11});
  ASSERT_TRUE(bilan) << bilan.error();
  EXPECT_TRUE(bilan->sans_defaut()) << resume("moteur", Objet::Jeu, *bilan);
  // An absence of faults proves little if few states were examined, so the series must have looked
  // at one state per trial at least.
  EXPECT_GE(bilan->etats, 6u);
}

TEST_F(Coupures, LeRemplacementTueAuHasardLaisseUnLanceurQuiDemarre) {
  auto bilan = serie_lanceur(*terrain_, {.essais = 4, .graine = 13});
  ASSERT_TRUE(bilan) << bilan.error();
  EXPECT_TRUE(bilan->sans_defaut()) << resume("lanceur", Objet::Lanceur, *bilan);
  EXPECT_GE(bilan->etats, 4u);
}

TEST_F(Coupures, UneCoupureDeCourantNeLaissePasDeJeuFauxNiDeFichierAbime) {
  // Skipping leaves the test at once and gives the reason, so a machine without root or loop
  // devices does not count as a failure.
  if (auto raison = coupure_impossible()) GTEST_SKIP() << "coupures de courant sautées : " << *raison;
  // Each way of cutting, in both directions.
  auto bilan = serie_courant(*terrain_, {.essais = 6, .graine = 17});
  ASSERT_TRUE(bilan) << bilan.error();
  EXPECT_TRUE(bilan->sans_defaut()) << resume("courant", Objet::Jeu, *bilan);
  // Exact here, unlike the lower bounds of the two series above: one state is expected for each
  // cut.
  EXPECT_EQ(bilan->etats, 6u);
}

}  // namespace
}  // namespace ls::coupures
