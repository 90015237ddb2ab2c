// The engine with patches: a patch fetched instead of the file when the
// installed file is its base, and every way it can fail ending with the
// whole file, a log line saying why, and the right bytes installed.
#include "installation/par_delta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <format>

#include "installation/banc.h"
#include "installation/delta.h"
#include "installation/publication.h"
#include "socle/sha256.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// The installed game holds the base texts, and the server holds the new files whole, so a fallback
// always has something to fetch. Tests add patches with publier() and then look at which addresses
// were requested. The members are public because the preparation functions in kRefus work on the
// fixture from outside.
class MajParDelta : public test::AvecServeurJeu {
 public:
  // The refusal cases below prepare the server and the game root themselves.
  using AvecServeurJeu::racine;
  using AvecServeurJeu::serveur;

  // `cible` is derived from a second call and not from `base`, so test::script has to return the
  // same text for the same arguments.
  const std::string base = test::script(8000, 1), cible = test::edite(test::script(8000, 1));
  const std::string app = test::script(8000, 2), app_cible = test::edite(test::script(8000, 2));
  Manifeste manifeste{"b7", {}};

  void SetUp() override {
    test::ecrire_fichier(racine / "fichiers" / "index.html", "<html>");
    test::ecrire_fichier(racine / "fichiers" / "jeu.js", base);
    test::ecrire_fichier(racine / "fichiers" / "js/app.3f9a1c2b.js", app);
    // Size and digest match the installed page, so index.html is never part of the work and the
    // counts below concern the two scripts only.
    manifeste.fichiers["index.html"] = Entree{6, Sha256::de("<html>")};
    std::lock_guard g(serveur.verrou());
    serveur.fichiers = {{"index.html", "<html>"}, {"jeu.js", cible}, {"js/app.77e0d4aa.js", app_cible}};
    // The manifest text is produced when the request arrives, so whatever a test changes in
    // `manifeste` before the run is served.
    serveur.manifeste = [this](int, httplib::Response& res) {
      res.set_content(texte_manifeste(manifeste.build, manifeste.fichiers), "application/json");
    };
  }

  // Publishes on the server the patch `patch` as the way from `de` to the manifest's `chemin`.
  Delta publier(const std::string& chemin, const std::string& depuis, const std::string& de, const std::string& vers,
                const std::string& patch) {
    // The patch's address is derived from the digests of both ends, so each pair of versions has
    // its own. Size and digest describe the patch as given, even a damaged one: it then passes the
    // download check and fails only when applied.
    Delta d{Sha256::de(de), de.size(),        depuis, chemin_delta(Sha256::de(de), Sha256::de(vers)),
            patch.size(),   Sha256::de(patch)};
    // Replaces any earlier entry for this path. The expected digest is that of `vers`, whether or
    // not the patch really produces it.
    manifeste.fichiers[chemin] = Entree{vers.size(), Sha256::de(vers), {d}};
    std::lock_guard g(serveur.verrou());
    serveur.fichiers[d.chemin] = patch;
    return d;
  }

  bool demande(const std::string& chemin) const {
    auto cibles = serveur.cibles_fichiers();
    // Recorded targets carry the server's "/v2/" prefix, which manifest paths do not.
    return std::find(cibles.begin(), cibles.end(), "/v2/" + chemin) != cibles.end();
  }
};

TEST_F(MajParDelta, LeDeltaEstRecuPasLeFichier) {
  auto d1 = publier("jeu.js", "jeu.js", base, cible, *delta::creer(base, cible));
  // Here the base lives under another name: the patch turns the installed "js/app.3f9a1c2b.js"
  // into a file with a new path.
  auto d2 = publier("js/app.77e0d4aa.js", "js/app.3f9a1c2b.js", app, app_cible, *delta::creer(app, app_cible));
  auto r = lancer();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::lire_fichier(racine / "fichiers" / "jeu.js"), cible);
  EXPECT_EQ(test::lire_fichier(racine / "fichiers" / "js/app.77e0d4aa.js"), app_cible);
  EXPECT_FALSE(fs::exists(racine / "fichiers" / "js/app.3f9a1c2b.js")) << "l'ancien nom n'est plus au manifeste";
  EXPECT_TRUE(demande(d1.chemin));
  EXPECT_TRUE(demande(d2.chemin));
  // The right bytes alone would not prove that the patch was used, since the whole file is
  // available too.
  EXPECT_FALSE(demande("jeu.js"));
  EXPECT_FALSE(demande("js/app.77e0d4aa.js"));
  EXPECT_EQ(journal.commencant_par("[lanceur] deltas : "),
            std::vector<std::string>{std::format(
                "[lanceur] deltas : 2 fichiers refaits depuis la version installée ({} octets reçus pour {})",
                d1.taille + d2.taille, cible.size() + app_cible.size())});
  EXPECT_EQ(journal.commencant_par("[lanceur] build b7 : "),
            std::vector<std::string>{std::format("[lanceur] build b7 : 2 fichiers à télécharger ({} octets) sur 3 "
                                                 "(delta 2, copie 0, reprise 0, complet 0)",
                                                 d1.taille + d2.taille)});
  // The bar counts what travels: the patches.
  auto evenements = emetteur.evenements();
  // Searching from the end finds the closing download event, the one with the final counters.
  auto dernier =
      std::find_if(evenements.rbegin(), evenements.rend(), [](const auto& e) { return e.etape == "telechargement"; });
  ASSERT_NE(dernier, evenements.rend());
  EXPECT_EQ(dernier->octetsTotal, d1.taille + d2.taille);
  EXPECT_EQ(dernier->octetsFaits, d1.taille + d2.taille);
  EXPECT_EQ(dernier->fichiersFaits, 2u);
}

TEST_F(MajParDelta, PasDeDeltaQuandLeFichierInstalleNEstPasSaBase) {
  // The content no longer has the digest named as the patch's base, so the patch must be passed
  // over without being requested.
  test::ecrire_fichier(racine / "fichiers" / "jeu.js", test::script(8000, 3));
  auto d = publier("jeu.js", "jeu.js", base, cible, *delta::creer(base, cible));
  manifeste.fichiers["js/app.77e0d4aa.js"] = Entree{app_cible.size(), Sha256::de(app_cible)};
  auto r = lancer();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::lire_fichier(racine / "fichiers" / "jeu.js"), cible);
  EXPECT_FALSE(demande(d.chemin));
  EXPECT_TRUE(demande("jeu.js"));
  // This shorter prefix matches both the summary of applied patches and the refusal lines:
  // choosing the whole file from the start is not a refusal.
  EXPECT_TRUE(journal.commencant_par("[lanceur] delta").empty());
}

// A frame header asking for a 2 GiB window, then an empty last block.
std::string trame_a_grande_fenetre() {
  const unsigned char octets[] = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 21 << 3, 0x01, 0x00, 0x00};
  // The length is given explicitly because the bytes include zeros; building the string from the
  // pointer alone would stop at the first one.
  return std::string(reinterpret_cast<const char*>(octets), sizeof octets);
}

// `nom` becomes part of the test's name, `preparer` publishes the faulty patch on the fixture, and
// `raison` is a fragment expected in the journal line.
struct Refus {
  std::string nom;
  std::function<void(MajParDelta&)> preparer;
  std::string raison;
};

class MajParDeltaRefusee : public MajParDelta, public ::testing::WithParamInterface<Refus> {};

const Refus kRefus[] = {
    {"empreinte_du_resultat_fausse",
     [](MajParDelta& t) {
       auto autre = t.cible;
       // Flips one bit, so the patch is well formed and applies, but its result differs from the
       // manifest's digest. Only the check on the finished file can notice it.
       autre[autre.size() / 3] ^= 1;
       t.publier("jeu.js", "jeu.js", t.base, t.cible, *delta::creer(t.base, autre));
     },
     "le delta ne redonne pas le fichier attendu"},
    {"delta_tronque",
     [](MajParDelta& t) {
       auto p = *delta::creer(t.base, t.cible);
       // The digest published is that of the shortened patch, so the download is accepted and the
       // cut shows up during decoding.
       t.publier("jeu.js", "jeu.js", t.base, t.cible, p.substr(0, p.size() / 2));
     },
     "delta tronqué"},
    {"fenetre_demesuree",
     [](MajParDelta& t) { t.publier("jeu.js", "jeu.js", t.base, t.cible, trame_a_grande_fenetre()); },
     "fenêtre du delta trop grande"},
    {"base_changee_apres_la_comparaison",
     [](MajParDelta& t) {
       auto patch = *delta::creer(t.base, t.cible);
       auto d = t.publier("jeu.js", "jeu.js", t.base, t.cible, patch);
       std::lock_guard g(t.serveur.verrou());
       // The installed file is rewritten while its patch is being requested, after the comparison
       // had already accepted it as the base. `patch` is captured by value because the handler
       // outlives this function.
       t.serveur.speciaux[d.chemin] = [&t, patch](const httplib::Request&, httplib::Response& res) {
         test::ecrire_fichier(t.racine / "fichiers" / "jeu.js", test::edite(t.base));
         res.set_content(patch, "application/octet-stream");
       };
     },
     "version installée changée"},
    {"empreinte_du_delta_fausse",
     [](MajParDelta& t) {
       t.publier("jeu.js", "jeu.js", t.base, t.cible, *delta::creer(t.base, t.cible));
       // Only the manifest's digest is altered. The patch on the server is good, but it no longer
       // matches what was announced and is refused on arrival.
       t.manifeste.fichiers["jeu.js"].deltas[0].sha256 = Sha256::de("autre");
     },
     "fichier abîmé ou changé pendant le téléchargement : deltas/"},
    {"delta_absent_du_serveur",
     [](MajParDelta& t) {
       auto d = t.publier("jeu.js", "jeu.js", t.base, t.cible, *delta::creer(t.base, t.cible));
       std::lock_guard g(t.serveur.verrou());
       // The manifest still lists the patch, so it is requested and answered with an error.
       t.serveur.fichiers.erase(d.chemin);
     },
     "404"},
};

TEST_P(MajParDeltaRefusee, FinitParLeFichierEntier) {
  // The other script is offered without a patch and comes whole, so exactly one refusal is
  // possible in each case.
  manifeste.fichiers["js/app.77e0d4aa.js"] = Entree{app_cible.size(), Sha256::de(app_cible)};
  GetParam().preparer(*this);
  auto r = lancer();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::lire_fichier(racine / "fichiers" / "jeu.js"), cible);
  EXPECT_TRUE(demande(manifeste.fichiers["jeu.js"].deltas[0].chemin));
  // Together with the line above, this proves the order of choice: the patch was really tried and
  // the whole file was fetched as well.
  EXPECT_TRUE(demande("jeu.js")) << "le fichier entier, après le refus";
  auto lignes = journal.commencant_par("[lanceur] delta refusé pour jeu.js : ");
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_NE(lignes[0].find(GetParam().raison), std::string::npos) << lignes[0];
  EXPECT_TRUE(lignes[0].ends_with(" ; fichier entier téléchargé")) << lignes[0];
  // The bar's total grew by the whole file, and ends full.
  auto evenements = emetteur.evenements();
  auto dernier =
      std::find_if(evenements.rbegin(), evenements.rend(), [](const auto& e) { return e.etape == "telechargement"; });
  ASSERT_NE(dernier, evenements.rend());
  // Two files, although three downloads were attempted: the patch and the whole file for jeu.js
  // count as one.
  EXPECT_EQ(dernier->fichiersFaits, 2u);
  EXPECT_EQ(dernier->octetsFaits, dernier->octetsTotal);
}

// Names each case after `nom`, which must therefore be unique and hold only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cas, MajParDeltaRefusee, ::testing::ValuesIn(kRefus),
                         [](const ::testing::TestParamInfo<Refus>& i) { return i.param.nom; });

}  // namespace
}  // namespace ls
