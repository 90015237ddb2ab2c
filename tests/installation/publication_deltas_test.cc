// publier --depuis: which files get a patch, which are paired across a new
// content hash in their name, which patches are left out, and that each
// patch listed rebuilds its file from the earlier publication.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <format>
#include <random>

#include <httplib.h>

#include <thread>

#include "installation/banc.h"
#include "commun/cles_minisign.h"
#include "installation/delta.h"
#include "installation/maj_jeu.h"
#include "installation/nom_empreinte.h"
#include "installation/publication.h"
#include "socle/sha256.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

std::string alea_brut(size_t n, int graine) {
  std::mt19937 alea(graine);
  std::string octets(n, '\0');
  for (auto& c : octets) c = static_cast<char>(alea());
  return octets;
}

TEST(NomHorsEmpreinte, RegleDuMotDEmpreinte) {
  struct Cas {
    std::string a, b;
    bool meme;
  };
  const std::vector<Cas> cas = {
      {"app.3f9a1c2b.js", "app.77e0d4aa.js", true},
      {"js/index-BqX3c1aZ.js", "js/index-Zk81_pQe.js", true},  // base64url-like, "-" separator
      {"main.3f9a1c2b.chunk.js", "main.0a1b2c3d.chunk.js", true},
      {"3f9a1c2b.wasm", "77e0d4aa.wasm", true},
      {"app.3f9a1c2b.js", "app.3f9a1c2b.js", false},      // the same path
      {"app.3f9a1c2b.js", "app.77e0d4aa.css", false},     // another extension
      {"a/app.3f9a1c2b.js", "b/app.77e0d4aa.js", false},  // another folder
      {"app.3f9a1c2b.js", "jeu.77e0d4aa.js", false},      // another stem
      {"menu.settings.js", "menu.controls.js", false},    // words, not hashes
      {"app.3f9a1c2.js", "app.77e0d4a.js", false},        // 7 characters: too short
      {"app.3f9a1c2b.js", "app.77e0d4aa.min.js", false},  // another word count
      {"app.3f9a1c2b.js", "app-77e0d4aa.js", false},      // another separator
      {"v1.3f9a1c2b.1a2b3c4d.js", "v1.3f9a1c2b.99887766.js", true},
      {"app.3f9a!c2b.js", "app.77e0d4aa.js", false},  // not a hash character
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(meme_nom_hors_empreinte(c.a, c.b), c.meme);
    EXPECT_EQ(meme_nom_hors_empreinte(c.b, c.a), c.meme);
  }
}

class PublicationDeltas : public ::testing::Test {
 protected:
  test::DossierTemp d;
  fs::path build1 = d.chemin() / "b1", build2 = d.chemin() / "b2";
  fs::path sortie = d.chemin() / "publie";
  const std::string jeu = test::script(6000, 1), app = test::script(6000, 2), image = alea_brut(200000, 3),
                    fixe = test::script(6000, 4);

  void SetUp() override {
    test::ecrire_fichier(build1 / "jeu.js", jeu);
    test::ecrire_fichier(build1 / "js/app.3f9a1c2b.js", app);
    test::ecrire_fichier(build1 / "image.png", image);
    test::ecrire_fichier(build1 / "fixe.js", fixe);
    test::ecrire_fichier(build2 / "jeu.js", test::edite(jeu));
    test::ecrire_fichier(build2 / "js/app.77e0d4aa.js", test::edite(app));
    test::ecrire_fichier(build2 / "image.png", alea_brut(200000, 5));  // nothing in common
    test::ecrire_fichier(build2 / "fixe.js", fixe);
  }

  // Checks that each listed patch rebuilds its file from `ancien`, the earlier publication.
  void verifier_deltas(const Manifeste& m, const fs::path& ancien) {
    for (const auto& [chemin, entree] : m.fichiers) {
      for (const auto& dl : entree.deltas) {
        SCOPED_TRACE(chemin + " depuis " + dl.depuis);
        EXPECT_EQ(dl.chemin, chemin_delta(dl.base, entree.sha256));
        auto patch = test::lire_fichier(sortie / dl.chemin);
        EXPECT_EQ(patch.size(), dl.taille);
        EXPECT_EQ(Sha256::de(patch), dl.sha256);
        EXPECT_LE(dl.taille * 4, entree.taille * 3);
        auto r = delta::appliquer(
            {ancien / dl.depuis, dl.base, sortie / dl.chemin, d.chemin() / "refait", entree.taille, entree.sha256});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::lire_fichier(d.chemin() / "refait"), test::lire_fichier(build2 / chemin));
      }
    }
  }
};

TEST_F(PublicationDeltas, FichierEditeEtRenommeParSonEmpreinteMaisPasLeHasard) {
  auto ancien = d.chemin() / "publie-b1";
  ASSERT_TRUE(publier_build(build1, "b1", ancien));
  auto bilan = publier_build(build2, "b2", sortie, nullptr, {ancien});
  ASSERT_TRUE(bilan) << bilan.error();
  EXPECT_EQ(bilan->deltas, 2u);
  EXPECT_EQ(bilan->deltas_ecartes, 1u) << "l'image refaite ne gagne rien";

  auto m = analyser_manifeste(test::lire_fichier(sortie / "manifeste.json"));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->fichiers.at("jeu.js").deltas.size(), 1u);
  EXPECT_EQ(m->fichiers.at("jeu.js").deltas[0].depuis, "jeu.js");
  EXPECT_EQ(m->fichiers.at("jeu.js").deltas[0].base, Sha256::de(jeu));
  EXPECT_EQ(m->fichiers.at("jeu.js").deltas[0].taille_base, jeu.size());
  ASSERT_EQ(m->fichiers.at("js/app.77e0d4aa.js").deltas.size(), 1u);
  EXPECT_EQ(m->fichiers.at("js/app.77e0d4aa.js").deltas[0].depuis, "js/app.3f9a1c2b.js");
  EXPECT_TRUE(m->fichiers.at("image.png").deltas.empty());
  EXPECT_TRUE(m->fichiers.at("fixe.js").deltas.empty()) << "inchangé : rien à corriger";
  EXPECT_LT(bilan->octets_deltas * 100, test::edite(jeu).size() + test::edite(app).size());
  verifier_deltas(*m, ancien);
}

// The studio keeps publishing into one folder: the earlier files there are
// read for the patches before the copies replace them; and two earlier
// builds give two patches to the file they both had in other versions.
TEST_F(PublicationDeltas, DepuisLeDossierDeSortieEtPlusieursBuilds) {
  auto b0 = d.chemin() / "b0";
  test::ecrire_fichier(b0 / "jeu.js", test::script(6000, 9));
  auto publie0 = d.chemin() / "publie-b0";
  ASSERT_TRUE(publier_build(b0, "b0", publie0));
  ASSERT_TRUE(publier_build(build1, "b1", sortie));
  fs::copy(sortie, d.chemin() / "copie-b1", fs::copy_options::recursive);
  auto bilan = publier_build(build2, "b2", sortie, nullptr, {sortie, publie0});
  ASSERT_TRUE(bilan) << bilan.error();
  auto m = analyser_manifeste(test::lire_fichier(sortie / "manifeste.json"));
  ASSERT_TRUE(m) << m.error();
  const auto& deltas = m->fichiers.at("jeu.js").deltas;
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0].base, Sha256::de(jeu));
  EXPECT_EQ(deltas[1].base, Sha256::de(test::script(6000, 9)));
  EXPECT_EQ(test::lire_fichier(sortie / "jeu.js"), test::edite(jeu));
  // Only the patches from b1 can be checked against the copy of b1.
  Manifeste de_b1 = *m;
  for (auto& [chemin, entree] : de_b1.fichiers)
    std::erase_if(entree.deltas, [&](const Delta& x) { return x.base == Sha256::de(test::script(6000, 9)); });
  verifier_deltas(de_b1, d.chemin() / "copie-b1");
}

TEST_F(PublicationDeltas, LExecutableRepeteDepuis) {
  ASSERT_TRUE(publier_build(build1, "b1", sortie));
  auto vide = d.chemin() / "vide";
  test::ecrire_fichier(vide / "autre.js", "x");
  ASSERT_TRUE(publier_build(vide, "b0", d.chemin() / "publie-b0"));
  std::string commande = std::format("{} --depuis '{}' --depuis '{}' '{}' b2 '{}' 2>&1", LS_PUBLIER, sortie.string(),
                                     (d.chemin() / "publie-b0").string(), build2.string(), sortie.string());
  FILE* f = ::popen(commande.c_str(), "r");
  std::string texte;
  char tampon[512];
  while (size_t n = std::fread(tampon, 1, sizeof tampon, f)) texte.append(tampon, n);
  int statut = ::pclose(f);
  ASSERT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << texte;
  auto m = analyser_manifeste(test::lire_fichier(sortie / "manifeste.json"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_NE(texte.find(std::format("deltas : 2 ({} octets), 1 écartés",
                                   m->fichiers.at("jeu.js").deltas.at(0).taille +
                                       m->fichiers.at("js/app.77e0d4aa.js").deltas.at(0).taille)),
            std::string::npos)
      << texte;
}

// Signed with the studio's key: the signature covers the patches through the
// manifest, and a launcher that asks for it installs the next build from them.
TEST_F(PublicationDeltas, UnePublicationSigneeEstInstalleeParSesDeltas) {
  test::ClesMinisign studio;
  auto cle =
      lire_cle_secrete_fichier(studio.secrete(), []() -> Resultat<std::string> { return echec("sans mot de passe"); });
  ASSERT_TRUE(cle) << cle.error();
  ReglagesSignature signature{*cle, {}, 30, std::chrono::system_clock::now()};
  ASSERT_TRUE(publier_build(build1, "b1", sortie, &signature));

  httplib::Server srv;
  // Each kept-alive connection holds a server thread: the engine's two
  // clients (files, and patches fetched raw) open more than httplib's default eight.
  srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
  ASSERT_TRUE(srv.set_mount_point("/v2", sortie.string()));
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread fil([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto etat = test::nouvel_etat("http://127.0.0.1:" + std::to_string(port) + "/v2/", d.chemin() / "jeu");
  etat->cle_publication = studio.cle();
  test::FauxEmetteur emetteur;
  test::CaptureJournal journal;
  auto premier = maj_jeu(*etat, emetteur.fonction());
  auto bilan = publier_build(build2, "b2", sortie, &signature, {sortie});
  auto second = maj_jeu(*etat, emetteur.fonction());
  etat.reset();  // closes the pooled connections, so the server stops at once
  srv.stop();
  fil.join();
  ASSERT_TRUE(premier) << premier.error().texte;
  ASSERT_TRUE(bilan) << bilan.error();
  EXPECT_EQ(bilan->deltas, 2u);
  ASSERT_TRUE(second) << second.error().texte;
  EXPECT_EQ(*second, "b2");
  EXPECT_EQ(journal.commencant_par("[lanceur] deltas : 2 fichiers refaits").size(), 1u);
  for (const auto& chemin : {"jeu.js", "js/app.77e0d4aa.js", "image.png", "fixe.js"}) {
    SCOPED_TRACE(chemin);
    EXPECT_EQ(test::lire_fichier(d.chemin() / "jeu" / "fichiers" / chemin), test::lire_fichier(build2 / chemin));
  }
}

TEST_F(PublicationDeltas, ReservesEtPublicationPrecedenteIllisible) {
  auto ancien = d.chemin() / "publie-b1";
  ASSERT_TRUE(publier_build(build1, "b1", ancien));
  auto r = publier_build(build2, "b2", sortie, nullptr, {d.chemin() / "nulle-part"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("publication précédente illisible"), std::string::npos) << r.error();
  test::ecrire_fichier(build2 / "deltas/x.zst", "x");
  r = publier_build(build2, "b2", sortie, nullptr, {ancien});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nom réservé aux deltas : deltas/x.zst");
}

}  // namespace
}  // namespace ls
