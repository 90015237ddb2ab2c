// The order of flushes and renames of a real update and of a publication,
// recorded through the file-system seam: data reaches the disk before the
// rename that publishes it, and the folder holding the new name after it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "commun/disque_temoin.h"
#include "installation/banc.h"
#include "installation/installe.h"
#include "installation/publication.h"

namespace ls {
namespace {

namespace fs = std::filesystem;
using Arbre = std::map<std::string, std::string>;
using test::DisqueTemoin;
using Appel = DisqueTemoin::Appel;

bool sous(const fs::path& chemin, const fs::path& dossier) {
  auto r = chemin.lexically_relative(dossier);
  return !r.empty() && *r.begin() != "..";
}

class Durabilite : public test::AvecServeurJeu {
 protected:
  fs::path staging = racine / "telechargement" / "verifies";
  fs::path fichiers = racine / "fichiers";
  // The staged files and their sizes when the staging area was flushed.
  std::map<fs::path, uintmax_t> vus_au_syncfs;

  void publier(const std::string& build, const Arbre& contenu) {
    std::lock_guard g(serveur.verrou());
    serveur.build_version = serveur.build_manifeste = build;
    serveur.fichiers = contenu;
  }

  // Runs one update through the recording seam; gives its calls.
  std::vector<DisqueTemoin::Trace> mettre_a_jour() {
    vus_au_syncfs.clear();
    DisqueTemoin temoin;
    temoin.avant = [this](const DisqueTemoin::Trace& t) {
      if (t.appel != Appel::Volume) return;
      std::error_code ec;
      for (fs::recursive_directory_iterator it(staging, ec), fin; !ec && it != fin; it.increment(ec)) {
        if (it->is_regular_file()) vus_au_syncfs[it->path()] = it->file_size();
      }
    };
    DisqueRemplace remplace(temoin);
    auto r = lancer();
    EXPECT_TRUE(r.has_value()) << r.error();
    return temoin.traces();
  }

  // Checks the whole order on one update's calls and gives the files it
  // published (destinations below "fichiers", or "fichiers" itself for a
  // first install moved in one piece).
  std::set<fs::path> verifier_ordre(const std::vector<DisqueTemoin::Trace>& t, const Arbre& build) {
    SCOPED_TRACE(test::decrire(t));
    const fs::path installe = racine / "installe.json";
    std::optional<size_t> enregistrement;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i].appel == Appel::Renommage && t[i].vers == installe) enregistrement = i;
    }
    if (!enregistrement) {
      ADD_FAILURE() << "installe.json n'est pas publié par un renommage";
      return {};
    }
    // The record: its bytes flushed before its rename, the root after.
    auto flush = DisqueTemoin::chercher_avant(t, Appel::Fichier, t[*enregistrement].chemin, *enregistrement);
    EXPECT_TRUE(flush) << "installe.json renommé sans fsync";
    EXPECT_TRUE(DisqueTemoin::chercher(t, Appel::Dossier, racine, *enregistrement + 1)) << "racine non synchronisée";

    // An old record removed reaches the disk before any installed file changes.
    size_t premier_renommage = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i].appel == Appel::Renommage) premier_renommage = std::min(premier_renommage, i);
    }
    if (auto retrait = DisqueTemoin::chercher(t, Appel::Suppression, installe)) {
      auto apres = DisqueTemoin::chercher(t, Appel::Dossier, racine, *retrait + 1);
      EXPECT_TRUE(apres && *apres < premier_renommage) << "retrait d'installe.json non synchronisé à temps";
    }

    std::set<fs::path> publies;
    for (size_t i = 0; i < *enregistrement; ++i) {
      if (t[i].appel != Appel::Renommage) continue;
      const auto& [appel, de, vers] = t[i];
      SCOPED_TRACE(de.string() + " -> " + vers.string());
      EXPECT_TRUE(sous(de, staging) || de == staging) << "renommage d'autre chose que la zone de téléchargement";
      // Staged data: the game root's file system flushed after the file was whole, before this rename.
      auto syncfs = DisqueTemoin::chercher_avant(t, Appel::Volume, racine, i);
      EXPECT_TRUE(syncfs) << "données publiées sans syncfs";
      // Every folder from the new name's up to the root of the change, after the rename and before the record.
      fs::path haut = vers == fichiers ? racine : fichiers;
      for (fs::path d = vers.parent_path();; d = d.parent_path()) {
        auto sync = DisqueTemoin::chercher(t, Appel::Dossier, d, i + 1);
        EXPECT_TRUE(sync && *sync < *enregistrement) << "dossier non synchronisé : " << d;
        if (d == haut) break;
      }
      publies.insert(vers);
    }
    // Every staged file of the build was whole when it was flushed.
    for (const auto& destination : publies) {
      for (const auto& [chemin, contenu] : build) {
        auto cible = fichiers / chemin;
        if (destination != fichiers && destination != cible) continue;
        auto source = staging / chemin;
        EXPECT_EQ(vus_au_syncfs.contains(source) ? vus_au_syncfs[source] : 0, contenu.size()) << source;
      }
    }
    return publies;
  }
};

TEST_F(Durabilite, PremiereInstallationPuisMiseAJour) {
  const Arbre b1 = {
      {"index.html", "<html>1</html>"}, {"carte", "un fichier"}, {"sons/vent.ogg", "OggS 1"}, {"perime.js", "p"}};
  publier("b1", b1);
  auto publies = verifier_ordre(mettre_a_jour(), b1);
  // A first install moves the staging folder in one piece.
  EXPECT_EQ(publies, std::set<fs::path>{fichiers});
  EXPECT_EQ(lire_installe(racine)->build, "b1");

  // Changed, added in a new folder, removed, a file turned into a folder.
  const Arbre b2 = {{"index.html", "<html>2</html>"},
                    {"carte/nord.png", "nord"},
                    {"sons/vent.ogg", "OggS 1"},
                    {"neuf/profond/a.js", "a"}};
  publier("b2", b2);
  auto traces = mettre_a_jour();
  publies = verifier_ordre(traces, b2);
  EXPECT_EQ(publies,
            (std::set<fs::path>{fichiers / "index.html", fichiers / "carte/nord.png", fichiers / "neuf/profond/a.js"}));
  EXPECT_TRUE(DisqueTemoin::chercher(traces, Appel::Suppression, racine / "installe.json"));
  EXPECT_EQ(test::arborescence(fichiers), (Arbre{{"index.html", "<html>2</html>"},
                                                 {"carte/", ""},
                                                 {"carte/nord.png", "nord"},
                                                 {"neuf/", ""},
                                                 {"neuf/profond/", ""},
                                                 {"neuf/profond/a.js", "a"},
                                                 {"sons/", ""},
                                                 {"sons/vent.ogg", "OggS 1"}}));
  EXPECT_FALSE(fs::exists(racine / "installe.json.nouveau"));
}

TEST(DurabilitePublication, ChaqueFichierPuisLeManifestePuisLaVersion) {
  test::DossierTemp d;
  const fs::path build = d.chemin() / "build", sortie = d.chemin() / "sortie";
  test::ecrire_fichier(build / "index.html", "i");
  test::ecrire_fichier(build / "a/b/c.js", "c");
  DisqueTemoin temoin;
  {
    DisqueRemplace remplace(temoin);
    auto r = publier_build(build, "b3", sortie);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  auto t = temoin.traces();
  SCOPED_TRACE(test::decrire(t));

  std::map<fs::path, size_t> renommes;  // destination → index of its rename
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].appel != Appel::Renommage) continue;
    renommes[t[i].vers] = i;
    EXPECT_TRUE(DisqueTemoin::chercher_avant(t, Appel::Fichier, t[i].chemin, i))
        << "renommé sans fsync : " << t[i].vers;
  }
  ASSERT_EQ(renommes.size(), 4u);
  const size_t manifeste = renommes.at(sortie / "manifeste.json"), version = renommes.at(sortie / "version.json");
  EXPECT_LT(manifeste, version);
  // Each game file's folders, up to the output's parent (the output is new), before the manifest is even written.
  auto ecriture_manifeste = DisqueTemoin::chercher(t, Appel::Fichier, sortie / ".manifeste.json.publier~");
  ASSERT_TRUE(ecriture_manifeste);
  for (const auto& relatif : {"index.html", "a/b/c.js"}) {
    SCOPED_TRACE(relatif);
    size_t i = renommes.at(sortie / relatif);
    for (fs::path dossier = (sortie / relatif).parent_path();; dossier = dossier.parent_path()) {
      auto sync = DisqueTemoin::chercher(t, Appel::Dossier, dossier, i + 1);
      EXPECT_TRUE(sync && *sync < *ecriture_manifeste) << dossier;
      if (dossier == d.chemin()) break;
    }
  }
  // The output folder after each document, and before the next one.
  auto apres_manifeste = DisqueTemoin::chercher(t, Appel::Dossier, sortie, manifeste + 1);
  EXPECT_TRUE(apres_manifeste && *apres_manifeste < version);
  EXPECT_TRUE(DisqueTemoin::chercher(t, Appel::Dossier, sortie, version + 1));
}

}  // namespace
}  // namespace ls
