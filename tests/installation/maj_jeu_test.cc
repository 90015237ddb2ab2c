// The update loop end to end, against a game server on 127.0.0.1.
#include "installation/maj_jeu.h"

#include <gtest/gtest.h>

#include <format>
#include <set>
#include <thread>

#include "installation/banc.h"
#include "installation/installe.h"
#include "socle/encodage.h"

namespace ls {
namespace {

namespace fs = std::filesystem;
using Arbre = std::map<std::string, std::string>;

// Each test sets what the local server publishes, runs an update, then checks the returned build
// or error, the emitted steps, the journal and the tree on disk. lancer() reports its error as
// plain text; tests that need the kind of failure or a second state call maj_jeu() directly.
class MajJeu : public test::AvecServeurJeu {
 protected:
  void publier(const std::string& build, const Arbre& fichiers) {
    std::lock_guard g(serveur.verrou());
    // Both documents announce the same build, which is a finished publication. Tests that need one
    // in progress change `build_manifeste` alone afterwards.
    serveur.build_version = serveur.build_manifeste = build;
    serveur.fichiers = fichiers;
  }
  // The installed files, each with its content.
  Arbre installes() { return test::arborescence(racine / "fichiers"); }
  // Filters on the prefix shared by the lines that report a failed attempt, so other journal lines
  // do not disturb the check.
  std::vector<std::string> essais_rates() { return journal.commencant_par("[lanceur] essai"); }
};

// 36 bytes in all: 15, 14 and 7. Installed, they make four entries in a tree listing, because the
// folder "sons/" counts as well; the checks for a size of 4 further down rely on this.
const Arbre kB7 = {{"index.html", "<html>b7</html>"}, {"jeu.js", "console.log(7)"}, {"sons/vent.ogg", "OggS..."}};

// The first reading of version.json is not retried: a failure there ends the update before the
// manifest is requested or the disk is changed.
TEST_F(MajJeu, UneVersionIlliseAuDebutNeToucheARien) {
  struct Cas {
    std::string nom;
    std::function<void(int, httplib::Response&)> version;
    std::string debut;  // of the text inside "serveur injoignable (…)"
  } cas[] = {
      {"404", [](int, httplib::Response& r) { r.status = 404; }, "HTTP status client error (404 Not Found) for url ("},
      {"503", [](int, httplib::Response& r) { r.status = 503; },
       "HTTP status server error (503 Service Unavailable) for url ("},
      {"build numérique", [](int, httplib::Response& r) { r.set_content(R"({"build":7})", "application/json"); },
       "invalid type: integer `7`, expected a string"},
      {"texte après", [](int, httplib::Response& r) { r.set_content(R"({"build":"b7"} x)", "application/json"); }, ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::FauxEmetteur e;
    {
      std::lock_guard g(serveur.verrou());
      serveur.version = c.version;
    }
    // The server and its counter are shared by the four cases, so the check is made against the
    // value before the run.
    int manifestes = serveur.nb_manifeste();
    auto r = maj_jeu(*etat, e.fonction());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().genre, GenreEchec::injoignable);
    EXPECT_TRUE(r.error().texte.starts_with("serveur injoignable (" + c.debut)) << r.error().texte;
    EXPECT_TRUE(r.error().texte.ends_with(")"));
    EXPECT_EQ(serveur.nb_manifeste(), manifestes) << "aucune demande de manifeste";
    EXPECT_EQ(e.etapes(), std::vector<std::string>{"verification"});
    // The whole root is compared, so even an empty staging folder created too early would be
    // noticed.
    EXPECT_EQ(test::arborescence(racine), (Arbre{{"fichiers/", ""}})) << "rien n'est touché";
  }
  EXPECT_TRUE(journal.lignes().empty());
}

TEST_F(MajJeu, UnServeurAbsentEstInjoignable) {
  // A separate state on the same root, aimed at a loopback port where no server is expected to
  // answer.
  auto absent = test::nouvel_etat("http://127.0.0.1:1/v2/", racine);
  auto r = maj_jeu(*absent, emetteur.fonction());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().genre, GenreEchec::injoignable);
  EXPECT_TRUE(r.error().texte.starts_with("serveur injoignable (")) << r.error().texte;
  // The reason comes from the network layer and its wording is not fixed here. The text only has
  // to be longer than the bare wrapper, which proves that some reason was put between the
  // brackets.
  EXPECT_GT(r.error().texte.size(), std::string("serveur injoignable ()").size());
}

TEST_F(MajJeu, UnePremiereInstallationEmetLesEtapesDansLOrdre) {
  publier("b7", kB7);
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "b7");
  EXPECT_EQ(etat->build_pret(), "b7");
  EXPECT_EQ(installes(), (Arbre{{"index.html", kB7.at("index.html")},
                                {"jeu.js", kB7.at("jeu.js")},
                                {"sons/", ""},
                                {"sons/vent.ogg", kB7.at("sons/vent.ogg")}}));
  EXPECT_EQ(test::lire_fichier(racine / "installe.json"), R"({"build":"b7"})");
  EXPECT_FALSE(fs::exists(racine / "telechargement"));

  uint64_t total = 0;
  for (const auto& [chemin, contenu] : kB7) total += contenu.size();
  auto ev = emetteur.evenements();
  // The six are verification, comparaison, an opening and a closing telechargement, installation
  // and pret. This has to be an ASSERT, since the indexes below count back from the end.
  ASSERT_GE(ev.size(), 6u);  // zero or more throttled events in the middle
  EXPECT_EQ(ev[0].etape, "verification");
  EXPECT_EQ(ev[1].etape, "comparaison");
  EXPECT_EQ(ev[2].etape, "telechargement");
  EXPECT_EQ(std::tie(ev[2].fichiersFaits, ev[2].fichiersTotal, ev[2].octetsFaits, ev[2].octetsTotal),
            std::make_tuple(uint64_t{0}, uint64_t{3}, uint64_t{0}, total));
  // Third from the end is the closing download event, which must show full counters whatever
  // throttling dropped before it.
  auto dernier = ev[ev.size() - 3];
  EXPECT_EQ(dernier.etape, "telechargement");
  EXPECT_EQ(std::tie(dernier.fichiersFaits, dernier.fichiersTotal, dernier.octetsFaits, dernier.octetsTotal),
            std::make_tuple(uint64_t{3}, uint64_t{3}, total, total));
  EXPECT_EQ(ev[ev.size() - 2].etape, "installation");
  EXPECT_EQ(ev[ev.size() - 1].etape, "pret");
  // Covers only the throttled events, each against the one before it. With 6 events the body does
  // not run; with 8 it checks indexes 3 and 4, and index 5 is the closing event tested above.
  for (size_t i = 3; i + 3 < ev.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ev[i].etape, "telechargement");
    EXPECT_GE(ev[i].fichiersFaits, ev[i - 1].fichiersFaits);
    EXPECT_GE(ev[i].octetsFaits, ev[i - 1].octetsFaits);
  }
  for (const auto& e : ev) {
    if (e.etape == "telechargement") continue;
    SCOPED_TRACE(e.etape);
    // Outside the download step the counters are still present in the JSON, as zeros, so a reader
    // of the events finds the same keys at every step.
    EXPECT_EQ(e.json(),
              R"({"etape":")" + e.etape + R"(","fichiersFaits":0,"fichiersTotal":0,"octetsFaits":0,"octetsTotal":0})");
  }
  // Comparing the whole journal also proves that this is the only line written.
  EXPECT_EQ(
      journal.lignes(),
      std::vector<std::string>{std::format(
          "[lanceur] build b7 : 3 fichiers à télécharger ({} octets) sur 3 (delta 0, copie 0, reprise 0, complet 3)",
          total)});
}

TEST_F(MajJeu, LesDocumentsSontDemandesSansCache) {
  {
    std::lock_guard g(serveur.verrou());
    serveur.build_manifeste = "b6";  // three attempts' worth of documents
  }
  auto avant = std::chrono::system_clock::now();
  (void)lancer();
  auto apres = std::chrono::system_clock::now();
  auto ms = [](auto t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); };
  std::set<std::string> valeurs;
  auto requetes = serveur.requetes_documents();
  // Five readings of version.json and five of manifeste.json, because the builds never agree and
  // every attempt is used up.
  ASSERT_EQ(requetes.size(), 10u);
  for (const auto& req : requetes) {
    SCOPED_TRACE(req.target);
    EXPECT_EQ(req.get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(req.get_header_value("User-Agent"), "LongSillageLauncher");
    ASSERT_TRUE(req.target.starts_with("/v2/version.json?t=") || req.target.starts_with("/v2/manifeste.json?t="));
    // Adding 3 skips "?t=" itself. What follows must parse as a decimal number of milliseconds
    // since the epoch, and it has to fall between the clock readings taken just before and just
    // after the run.
    auto t = encodage::decimal_u64(req.target.substr(req.target.find("?t=") + 3));
    ASSERT_TRUE(t.has_value());
    EXPECT_GE(static_cast<long long>(*t), ms(avant));
    EXPECT_LE(static_cast<long long>(*t), ms(apres));
    if (req.path == "/v2/version.json") valeurs.insert(req.target);
  }
  // The set drops duplicates, so five entries mean that no two readings shared an address and no
  // cache could answer one with the reply to another.
  EXPECT_EQ(valeurs.size(), 5u) << "chaque lecture de version.json a sa propre adresse";
}

TEST_F(MajJeu, UnePublicationQuiNeSeTerminePasDonneQuatreAttentes) {
  publier("b7", kB7);
  {
    std::lock_guard g(serveur.verrou());
    // The manifest stays one build behind version.json, as when a publication has not finished.
    // The lock is released with the block, before the run starts.
    serveur.build_manifeste = "b6";
  }
  auto r = lancer();
  ASSERT_FALSE(r.has_value());
  // The manifest's build comes first, then the one from version.json.
  EXPECT_EQ(r.error(), "publication en cours (b6 / b7)");
  EXPECT_EQ(serveur.nb_manifeste(), 5);
  EXPECT_EQ(serveur.nb_version(), 5);
  // Five attempts give four waits: nothing is waited for after the last one.
  EXPECT_EQ(emetteur.etapes(), (std::vector<std::string>{"verification", "attente", "attente", "attente", "attente"}));
  // Builds that disagree are an expected state, so unlike a refused path they leave no failed
  // attempt in the journal.
  EXPECT_TRUE(journal.lignes().empty());
  EXPECT_TRUE(serveur.cibles_fichiers().empty());
  EXPECT_EQ(test::arborescence(racine), (Arbre{{"fichiers/", ""}}));
}

TEST_F(MajJeu, LaVersionRelueAuDeuxiemeEssaiDevientLaCourante) {
  publier("b6", kB7);
  {
    std::lock_guard g(serveur.verrou());
    serveur.version = [](int n, httplib::Response& r) {
      // `n` counts requests from 1. The first reading says b7 against a manifest at b6, so the
      // first attempt waits; the second reading says b6 and the next attempt agrees.
      r.set_content(n == 1 ? R"({"build":"b7"})" : R"({"build":"b6"})", "application/json");
    };
  }
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "b6");
  EXPECT_EQ(serveur.nb_manifeste(), 2);
  auto etapes = emetteur.etapes();
  ASSERT_GE(etapes.size(), 3u);
  // Only the first three steps are compared, since the number of download events after them
  // varies.
  EXPECT_EQ(std::vector(etapes.begin(), etapes.begin() + 3),
            (std::vector<std::string>{"verification", "attente", "comparaison"}));
  EXPECT_EQ(lire_installe(racine)->build, "b6");
  EXPECT_TRUE(essais_rates().empty());
}

TEST_F(MajJeu, UneRelectureRateeDeLaVersionEstIgnoree) {
  publier("b7", kB7);
  {
    std::lock_guard g(serveur.verrou());
    serveur.version = [](int n, httplib::Response& r) {
      // set_content returns void, so returning its result matches the other path of the lambda.
      // From the second reading on, the server answers 503.
      if (n == 1) return r.set_content(R"({"build":"b7"})", "application/json");
      r.status = 503;
    };
    serveur.manifeste = [this](int n, httplib::Response& r) {
      // The manifest catches up at its second request. The update can then succeed only if the b7
      // from the first reading was kept when the second one failed.
      r.set_content(test::manifeste_de(n == 1 ? "b6" : "b7", serveur.fichiers), "application/json");
    };
  }
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "b7");
  // The initial reading and the failed one. The success shows that an error here is ignored,
  // whereas the same error on the first reading would have ended the update.
  EXPECT_EQ(serveur.nb_version(), 2);
}

TEST_F(MajJeu, UnCheminRefuseFaitEchouerLesCinqEssais) {
  // "a/../b" would still land inside the folder once resolved to "b", yet it is refused as
  // written.
  publier("b7", {{"index.html", "x"}, {"a/../b", "y"}});
  auto r = lancer();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "chemin refusé dans le manifeste : a/../b");
  std::vector<std::string> attendu;
  // Attempts are numbered from 1 in the journal, and each failed one leaves its own line.
  for (int i = 1; i <= 5; ++i)
    attendu.push_back(std::format("[lanceur] essai {} raté : chemin refusé dans le manifeste : a/../b", i));
  EXPECT_EQ(journal.lignes(), attendu);
  // "index.html" in the same manifest is acceptable, yet it is not requested either: one refused
  // path stops the attempt before the downloads begin.
  EXPECT_TRUE(serveur.cibles_fichiers().empty());
}

TEST_F(MajJeu, UnManifesteIlliseEstLaDerniereErreurSansLigneDeJournal) {
  publier("b7", kB7);
  {
    std::lock_guard g(serveur.verrou());
    serveur.manifeste = [](int, httplib::Response& r) {
      // An empty array stands where a map is expected, so the document is valid JSON of the wrong
      // shape.
      r.set_content(R"({"build":"b7","fichiers":[]})", "application/json");
    };
  }
  auto r = lancer();
  ASSERT_FALSE(r.has_value());
  // The parser's message comes back as it is, without the "serveur injoignable" wrapper that a
  // failed first reading of version.json gets.
  EXPECT_EQ(r.error(), "invalid type: sequence, expected a map");
  EXPECT_EQ(serveur.nb_manifeste(), 5);
  // All five attempts were used, but an unreadable manifest is not written to the journal as a
  // failed attempt.
  EXPECT_TRUE(journal.lignes().empty());
}

TEST_F(MajJeu, DejaAJourNiManifesteNiEcriture) {
  // The recorded build and the presence of index.html are enough to be up to date. With no
  // manifest requested, there is nothing to check the file's content against.
  test::ecrire_fichier(racine / "fichiers" / "index.html", "<html>");
  test::ecrire_fichier(racine / "installe.json", R"({"build":"b7"})");
  auto avant = test::arborescence(racine);
  auto date = fs::last_write_time(racine / "installe.json");
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "b7");
  EXPECT_EQ(etat->build_pret(), "b7");
  EXPECT_EQ(emetteur.etapes(), (std::vector<std::string>{"verification", "pret"}));
  EXPECT_EQ(serveur.nb_manifeste(), 0);
  EXPECT_EQ(test::arborescence(racine), avant);
  // Catches a rewrite with identical bytes, which comparing the trees would miss.
  EXPECT_EQ(fs::last_write_time(racine / "installe.json"), date);
  EXPECT_TRUE(journal.lignes().empty());
}

TEST_F(MajJeu, LeBonBuildSansPageDAccueilEstRepare) {
  publier("b7", kB7);
  ASSERT_TRUE(lancer().has_value());
  // installe.json still records b7, so the missing home page alone must be what forces a full
  // comparison.
  fs::remove(racine / "fichiers" / "index.html");
  int manifestes = serveur.nb_manifeste();
  ASSERT_TRUE(lancer().has_value());
  EXPECT_EQ(serveur.nb_manifeste(), manifestes + 1);
  // The two other files are intact, so the repair asks for this one only after the files of the
  // first run.
  EXPECT_EQ(serveur.cibles_fichiers().back(), "/v2/index.html");
  EXPECT_EQ(test::lire_fichier(racine / "fichiers" / "index.html"), kB7.at("index.html"));
}

TEST_F(MajJeu, UnNouveauBuildRemplaceEtElague) {
  publier("b1", {{"index.html", "1"},
                 {"carte", "fichier"},
                 {"vieux/seul.js", "x"},
                 {"garde/a.js", "a"},
                 {"garde/perime.js", "p"}});
  ASSERT_TRUE(lancer().has_value());
  // "carte" turns from a file into a folder, "vieux" disappears completely, and "garde" loses one
  // file but keeps the other.
  publier("b2", {{"index.html", "2"}, {"carte/nord.png", "nord"}, {"garde/a.js", "a"}});
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(
      installes(),
      (Arbre{{"index.html", "2"}, {"carte/", ""}, {"carte/nord.png", "nord"}, {"garde/", ""}, {"garde/a.js", "a"}}));
  // The 5 bytes are "2" and "nord", 1 + 4; "garde/a.js" is unchanged and not counted. back() picks
  // the second run's line, as the journal holds both.
  EXPECT_EQ(journal.lignes().back(),
            "[lanceur] build b2 : 2 fichiers à télécharger (5 octets) sur 3 (delta 0, copie 0, reprise 0, complet 2)");
  EXPECT_EQ(etat->build_pret(), "b2");
}

// One content under several paths, each in a folder not made yet: fetched
// once, the other paths copied from it; then, in a later build, taken from
// the installed copy into another new folder.
TEST_F(MajJeu, UnContenuSousPlusieursCheminsNeVientQuUneFois) {
  publier("b1", {{"index.html", "i"}, {"a/x.bin", "meme"}, {"b/c/y.bin", "meme"}, {"b/z.bin", "meme"}});
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(installes(), (Arbre{{"index.html", "i"},
                                {"a/", ""},
                                {"a/x.bin", "meme"},
                                {"b/", ""},
                                {"b/c/", ""},
                                {"b/c/y.bin", "meme"},
                                {"b/z.bin", "meme"}}));
  EXPECT_EQ(serveur.cibles_fichiers().size(), 2u) << "index.html et une seule des trois copies";
  // The total counts the copies too: 1 byte for "i" plus three times 4 for "meme" gives 13,
  // although only two files travel.
  EXPECT_EQ(journal.lignes().back(),
            "[lanceur] build b1 : 4 fichiers à télécharger (13 octets) sur 4 (delta 0, copie 2, reprise 0, complet 2)");

  // "d/e/w.bin" is a new path for content already installed as "a/x.bin", so only index.html has
  // to come from the server: 2 + 4 bytes announced, one copy, one download.
  publier("b2", {{"index.html", "i2"}, {"a/x.bin", "meme"}, {"d/e/w.bin", "meme"}});
  r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(
      installes(),
      (Arbre{{"index.html", "i2"}, {"a/", ""}, {"a/x.bin", "meme"}, {"d/", ""}, {"d/e/", ""}, {"d/e/w.bin", "meme"}}));
  EXPECT_EQ(serveur.cibles_fichiers().back(), "/v2/index.html");
  // The list accumulates over both runs: two requests from the first and one from the second.
  EXPECT_EQ(serveur.cibles_fichiers().size(), 3u);
  EXPECT_EQ(journal.lignes().back(),
            "[lanceur] build b2 : 2 fichiers à télécharger (6 octets) sur 3 (delta 0, copie 1, reprise 0, complet 1)");
}

TEST_F(MajJeu, UneInstallationInterrompueEstTermineeParLaSuivante) {
  publier("b2", kB7);
  // As a crash between two renames leaves it: some files new, one old, a stale
  // one, a staging directory with leftovers, no installe.json.
  test::ecrire_fichier(racine / "fichiers" / "index.html", kB7.at("index.html"));
  test::ecrire_fichier(racine / "fichiers" / "jeu.js", "console.log(6)");
  test::ecrire_fichier(racine / "fichiers" / "perime.js", "x");
  // A leftover with only the start of the file. It must not pass for the finished one, so the path
  // is still requested below, while index.html, already correct, is not.
  test::ecrire_fichier(racine / "telechargement" / "sons" / "vent.ogg", "Ogg");
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  auto cibles = serveur.cibles_fichiers();
  // Sorted so that the check does not depend on the order in which the requests arrived.
  std::sort(cibles.begin(), cibles.end());
  EXPECT_EQ(cibles, (std::vector<std::string>{"/v2/jeu.js", "/v2/sons/vent.ogg"}));
  EXPECT_EQ(installes(), (Arbre{{"index.html", kB7.at("index.html")},
                                {"jeu.js", kB7.at("jeu.js")},
                                {"sons/", ""},
                                {"sons/vent.ogg", kB7.at("sons/vent.ogg")}}));
  EXPECT_FALSE(fs::exists(racine / "telechargement"));
  EXPECT_EQ(lire_installe(racine)->build, "b2");
}

TEST_F(MajJeu, RienATelechargerDonneDeuxEvenementsVides) {
  publier("b7", kB7);
  // The files are all in place but no installe.json records them, so the manifest is fetched and
  // compared instead of taking the short way out.
  for (const auto& [chemin, contenu] : kB7) test::ecrire_fichier(racine / "fichiers" / chemin, contenu);
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  // The opening and closing download events are sent even when there is nothing between them, so a
  // listener sees the same steps as in a real download.
  EXPECT_EQ(emetteur.etapes(), (std::vector<std::string>{"verification", "comparaison", "telechargement",
                                                         "telechargement", "installation", "pret"}));
  for (const auto& e : emetteur.evenements())
    EXPECT_EQ(e.fichiersTotal + e.fichiersFaits + e.octetsFaits + e.octetsTotal, 0u);
  EXPECT_TRUE(serveur.cibles_fichiers().empty());
  EXPECT_EQ(
      journal.lignes(),
      std::vector<std::string>{
          "[lanceur] build b7 : 0 fichiers à télécharger (0 octets) sur 3 (delta 0, copie 0, reprise 0, complet 0)"});
}

TEST_F(MajJeu, InstalleJsonImpossibleAEcrireArreteToutDeSuite) {
  publier("b7", kB7);
  // Permission bits do not stop root: a non-empty directory in its place does.
  test::ecrire_fichier(racine / "installe.json" / "bloque", "");
  auto r = lancer();
  ASSERT_FALSE(r.has_value());
  // Replacing a folder with a file fails with this system error, and its text is returned
  // unchanged.
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::is_a_directory).message());
  // A local write failure would only repeat itself, so it ends the update at once instead of using
  // up the five attempts.
  EXPECT_EQ(serveur.nb_manifeste(), 1) << "pas d'autre essai";
  EXPECT_TRUE(essais_rates().empty());
  // The build is not announced as ready while its record is missing, even though the files
  // themselves are installed.
  EXPECT_EQ(etat->build_pret(), std::nullopt);
  EXPECT_EQ(emetteur.etapes().back(), "installation");
  EXPECT_EQ(installes().size(), 4u) << "les fichiers sont pourtant en place";
}

TEST_F(MajJeu, DeuxMisesAJourDuMemeDossierSeSuivent) {
  publier("b7", kB7);
  {
    // No file leaves before both runs have read the manifest, so that they
    // overlap: the second one reaches the lock while the first downloads.
    std::lock_guard g(serveur.verrou());
    for (const auto& [chemin, contenu] : kB7) {
      serveur.speciaux[chemin] = [this, contenu](const httplib::Request&, httplib::Response& res) {
        // Blocks the download until two manifest requests have been counted. Without it the first
        // run could finish before the second began, and the lock would not be put to the test.
        serveur.attendre_manifestes(2);
        res.set_content(contenu, "application/octet-stream");
      };
    }
  }
  // A second state on the same root: the two runs share only the folder, so the exclusion cannot
  // rest on something held inside one state.
  auto autre = test::nouvel_etat(serveur.base(), racine);
  test::FauxEmetteur e1, e2;
  // A default-constructed expected holds an empty string as a success, so the checks on "b7" are
  // what prove that each thread stored a result.
  std::expected<std::string, EchecMajJeu> r1, r2;
  std::thread t1([&] { r1 = maj_jeu(*etat, e1.fonction()); });
  std::thread t2([&] { r2 = maj_jeu(*autre, e2.fonction()); });
  t1.join();
  t2.join();
  ASSERT_TRUE(r1.has_value()) << r1.error().texte;
  ASSERT_TRUE(r2.has_value()) << r2.error().texte;
  EXPECT_EQ(*r1, "b7");
  EXPECT_EQ(*r2, "b7");
  EXPECT_EQ(serveur.nb_manifeste(), 2);
  EXPECT_EQ(serveur.cibles_fichiers().size(), kB7.size()) << "chaque fichier n'est téléchargé qu'une fois";
  auto courte = std::vector<std::string>{"verification", "pret"};
  // On two booleans != is an exclusive or: exactly one run takes the short way, and which one it
  // is depends on the threads.
  EXPECT_TRUE((e1.etapes() == courte) != (e2.etapes() == courte)) << "l'une attend l'autre puis trouve le jeu à jour";
  EXPECT_EQ(installes().size(), 4u);
  EXPECT_EQ(lire_installe(racine)->build, "b7");
}

}  // namespace
}  // namespace ls
