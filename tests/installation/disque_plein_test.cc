// A game root on a small tmpfs. When the sizes alone do not fit, the update
// fails before any download with the space check's text; when they fit but
// the disk fills anyway, it ends at once with the lack-of-space text and the
// partial staging is gone. Either way the installed files are those of before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <format>
#include <map>

#include "commun/tmpfs.h"
#include "installation/banc.h"
#include "installation/installe.h"
#include "installation/maj_jeu.h"
#include "socle/disque.h"
#include "socle/sha256.h"

namespace ls {
namespace {

namespace fs = std::filesystem;
using Arbre = std::map<std::string, std::string>;

constexpr size_t kTaille = size_t{1} << 20;

class DisquePlein : public ::testing::Test {
 protected:
  test::ServeurJeu serveur;
  test::DossierTemp d;
  fs::path racine = d.chemin() / "jeu";
  test::Tmpfs tmpfs;  // after `d`: unmounted before the folder goes
  std::shared_ptr<Etat> etat;
  test::FauxEmetteur emetteur;
  test::CaptureJournal journal;

  void SetUp() override {
    fs::create_directory(racine);
    if (auto raison = test::Tmpfs::monter(tmpfs, racine, kTaille)) GTEST_SKIP() << *raison;
    etat = test::nouvel_etat(serveur.base(), racine);
  }
  void publier(const std::string& build, const Arbre& fichiers) {
    std::lock_guard g(serveur.verrou());
    serveur.build_version = serveur.build_manifeste = build;
    serveur.fichiers = fichiers;
  }
  Resultat<std::string> lancer() {
    auto r = maj_jeu(*etat, emetteur.fonction());
    if (!r) return echec(std::move(r).error().texte);
    return std::move(*r);
  }
};

const Arbre kB1 = {{"index.html", "<html>1</html>"}, {"jeu.js", "console.log(1)"}};

TEST_F(DisquePlein, EnTelechargeantLaMiseAJourSArreteEtLaisseLeJeu) {
  const std::string sans_fin = "sans-fin.bin";
  const std::string vide_sha = std::string(64, '0');
  struct Cas {
    std::string nom;
    std::function<void()> publier;
    std::string debut_texte;  // the space check before any download; empty: the disk fills while downloading
  };
  Arbre petits{{"index.html", "<html>2</html>"}};
  // One byte each, a page each on the disk: the sizes fit, the files do not.
  for (int i = 0; i < 400; ++i) petits[std::format("p/{:03}", i)] = std::string(1, static_cast<char>(i));
  const Cas cas[] = {
      {"un fichier plus gros que le disque",
       [&] {
         publier("b2", {{"index.html", "<html>2</html>"}, {"gros.pak", std::string(2 * kTaille, 'g')}});
       },
       "Espace disque insuffisant : 2,1 Mo nécessaires, 1,0 Mo libres"},
      {"des fichiers qui tiennent par leur taille mais pas sur le disque", [&] { publier("b2", petits); }, ""},
      // The size is the largest the manifest can say, and the body never ends:
      // only the full disk stops it.
      {"une taille de 2^64-1 et un corps sans fin",
       [&] {
         std::lock_guard g(serveur.verrou());
         serveur.build_version = "b2";
         serveur.manifeste = [&](int, httplib::Response& res) {
           res.set_content(
               std::format(R"({{"build":"b2","fichiers":{{"index.html":{{"taille":{},"sha256":"{}"}},)"
                           R"("{}":{{"taille":18446744073709551615,"sha256":"{}"}}}}}})",
                           kB1.at("index.html").size(), Sha256::de(kB1.at("index.html")), sans_fin, vide_sha),
               "application/json");
         };
         serveur.speciaux[sans_fin] = [](const httplib::Request&, httplib::Response& res) {
           res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
             static const std::string bloc(64 << 10, 'x');
             return sink.write(bloc.data(), bloc.size());
           });
         };
       },
       "Espace disque insuffisant : 18446744073,7 Go nécessaires, 1,0 Mo libres"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    publier("b1", kB1);
    {
      std::lock_guard g(serveur.verrou());
      serveur.manifeste = nullptr;
      serveur.speciaux.clear();
    }
    auto r = lancer();
    ASSERT_TRUE(r.has_value()) << r.error();
    c.publier();
    const int manifestes = serveur.nb_manifeste();
    const size_t requetes = serveur.cibles_fichiers().size();
    r = lancer();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(serveur.nb_manifeste(), manifestes + 1) << "pas d'autre essai sur un disque plein";
    EXPECT_EQ(test::arborescence(racine / "fichiers"), kB1);
    if (!c.debut_texte.empty()) {
      EXPECT_EQ(r.error(), c.debut_texte);
      EXPECT_EQ(serveur.cibles_fichiers().size(), requetes) << "rien n'est demandé après le contrôle de la place";
    } else {
      EXPECT_EQ(r.error(), texte_manque_de_place(racine / "telechargement"));
      EXPECT_FALSE(fs::exists(racine / "telechargement")) << "le téléchargement partiel reste";
      // What stays taken is the two small installed files, a page each.
      auto place = fs::space(racine);
      EXPECT_EQ(place.capacity - place.available, 2 * static_cast<uintmax_t>(::getpagesize()))
          << "la place n'est pas rendue";
    }
    EXPECT_EQ(etat->build_pret(), "b1");
  }
}

TEST_F(DisquePlein, PlusDePlacePourInstalleJson) {
  // Four files of 256 KiB fill the disk exactly: everything is installed,
  // and the record's first byte finds no room.
  Arbre jeu;
  for (const char* chemin : {"index.html", "a/1.pak", "a/2.pak", "a/3.pak"})
    jeu[chemin] = std::string(kTaille / 4, 'j');
  publier("b1", jeu);
  auto r = lancer();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), texte_manque_de_place(racine));
  EXPECT_EQ(serveur.nb_manifeste(), 1);
  EXPECT_FALSE(fs::exists(racine / "installe.json"));
  EXPECT_FALSE(fs::exists(racine / "installe.json.nouveau"));
  EXPECT_EQ(test::arborescence(racine / "fichiers").size(), 5u) << "les fichiers sont pourtant en place";
  EXPECT_EQ(etat->build_pret(), std::nullopt);
}

}  // namespace
}  // namespace ls
