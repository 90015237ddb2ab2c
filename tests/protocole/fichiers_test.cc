// Files, routes and ranges through the whole handler.
#include "protocole/fichiers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <format>
#include <string>

#include "commun/serveur.h"
#include "protocole/aides.h"
#include "protocole/pont.h"

namespace ls::protocole {
namespace {

using test::Diag;

// Byte i is 'a' + i % 26, so a slice gives away where it was cut: offset 0 gives 'a', offset 900
// gives 'q' since 900 % 26 is 16. A range off by one byte therefore fails the comparison.
std::string mille_octets() {
  std::string s;
  for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// gtest builds a new fixture object for each test and SetUp writes the tree again, so a test that
// overwrites index.html leaves kAccueil in place for the next one.
class Fichiers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The build check asks this server; it always confirms the ready build.
    serveur_.srv.Get("/v2/version.json", [](const httplib::Request&, httplib::Response& res) {
      // This build must stay equal to the one etat() marks as ready, or the check would not
      // confirm it.
      res.set_content(R"({"build":"42"})", "application/json");
    });
    // The route is registered before the start, and etat() asks for the server's address only
    // afterwards.
    serveur_.demarrer();
    // ecrire puts its files under fichiers/ in the root. Code that reaches them through
    // racine_.chemin() has to add that directory itself, as the permission and pipe tests do.
    racine_.ecrire("index.html", kAccueil);
    racine_.ecrire("images/a.png", "PNG");
    racine_.ecrire("images/a b.png", "PNG espace");
    racine_.ecrire("mille.bin", mille_octets());
    racine_.ecrire("vide.txt", "");
    // API/x and apix come close to the relayed /api paths without matching them: the route is
    // case-sensitive and needs the segment to end after "api". Both must be served from disk.
    racine_.ecrire("API/x", "majuscules");
    racine_.ecrire("apix", "fichier apix");
    racine_.ecrire("niveaux/index.html", "<head>niveau");
    racine_.ecrire("IMAGE.PNG", "png");
    racine_.ecrire("LISEZMOI", "lisez");
    racine_.ecrire(".cache", "cache");
    racine_.ecrire("app.js", "js");
    racine_.ecrire("mod.mjs", "mjs");
    racine_.ecrire("d.json", "{}");
    racine_.ecrire("m.wasm", "wasm");
    // A directory made without any file in it, so that /dossier names something that exists and
    // still gets 404.
    std::filesystem::create_directories(racine_.chemin() / "fichiers/dossier");
  }

  std::shared_ptr<Etat> etat(Diag diag = Diag::Non) {
    auto e = test::creer_etat(serveur_.url("/v2/"), racine_.chemin(), diag);
    e->poser_build_pret("42");
    return e;
  }

  // Takes the whole URI, scheme and host included, because some cases vary those parts. Each call
  // builds a new Etat, so what one request leaves in it cannot affect the next; appel_ is shared
  // within a test.
  ReponseJeu servir(const std::string& uri, Diag diag = Diag::Non, std::string methode = "GET",
                    http::Entetes entetes = {}, std::string corps = {}) {
    return appel_.servir(test::requete(uri, std::move(methode), std::move(entetes), std::move(corps)),
                         ContexteJeu{etat(diag)});
  }

  // The first six bytes are "<html>", which the range test on the home page relies on, and the
  // "<head>" after them is where the bridge script goes in when diagnostics are on.
  static constexpr const char* kAccueil = "<html><head><title>jeu</title></head></html>";
  test::Serveur serveur_;
  test::Racine racine_;
  test::Appel appel_;
};

// The header list is compared as a whole, so an extra, missing or reordered header fails the test
// too.
TEST_F(Fichiers, FichierEntier) {
  struct Cas {
    const char* uri;
    const char* corps;
    const char* type;
  };
  // The host and the query play no part in finding the file, and an empty path means index.html.
  // Escapes are decoded first: "/%69mages/a%20b.png" becomes "/images/a b.png". The extension is
  // matched without regard to case, and a name without a known one, such as LISEZMOI or .cache,
  // falls back to application/octet-stream.
  const Cas cas[] = {
      {"jeu://localhost/", kAccueil, "text/html; charset=utf-8"},
      {"jeu://localhost", kAccueil, "text/html; charset=utf-8"},
      {"jeu://localhost//index.html", kAccueil, "text/html; charset=utf-8"},
      {"jeu://localhost/index.html", kAccueil, "text/html; charset=utf-8"},
      {"jeu://ailleurs.example/index.html", kAccueil, "text/html; charset=utf-8"},
      {"jeu://localhost/images/a.png?v=3", "PNG", "image/png"},
      {"jeu://localhost/%69mages/a%20b.png", "PNG espace", "image/png"},
      {"jeu://localhost/API/x", "majuscules", "application/octet-stream"},
      {"jeu://localhost/apix", "fichier apix", "application/octet-stream"},
      {"jeu://localhost/niveaux/index.html", "<head>niveau", "text/html; charset=utf-8"},
      {"jeu://localhost/IMAGE.PNG", "png", "image/png"},
      {"jeu://localhost/LISEZMOI", "lisez", "application/octet-stream"},
      {"jeu://localhost/.cache", "cache", "application/octet-stream"},
      {"jeu://localhost/app.js", "js", "text/javascript; charset=utf-8"},
      {"jeu://localhost/mod.mjs", "mjs", "application/javascript; charset=utf-8"},
      {"jeu://localhost/d.json", "{}", "application/json; charset=utf-8"},
      {"jeu://localhost/m.wasm", "wasm", "application/wasm"},
      {"jeu://localhost/vide.txt", "", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.uri);
    ReponseJeu r = servir(c.uri);
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.entetes,
              (http::Entetes{{"Content-Type", c.type}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-cache"}}));
    EXPECT_EQ(r.corps, c.corps);
  }
}

// Two different refusals: 400 when the form of the decoded path breaks the rule, whether or not
// such a file exists, and 404 when the path is well formed but leads to no regular file.
TEST_F(Fichiers, CheminRefuseOuIntrouvable) {
  struct Cas {
    const char* chemin;
    int statut;
    const char* corps;
  };
  // The rule applies after decoding: "%2e%2e" is "..", "%5C" is a backslash, and both are refused
  // like their plain forms. An empty segment is refused inside or at the end of a path, though a
  // doubled slash at the very start is accepted, as "//index.html" shows in the test above.
  const Cas cas[] = {
      {"/a//b.png", 400, "chemin refuse"},
      {"/dossier/", 400, "chemin refuse"},
      {"/./a.png", 400, "chemin refuse"},
      {"/../x", 400, "chemin refuse"},
      {"/%2e%2e/x", 400, "chemin refuse"},
      {"/a%5Cb", 400, "chemin refuse"},
      {"/d:x", 400, "chemin refuse"},
      {"/images/./a.png", 400, "chemin refuse"},
      {"/absent.png", 404, "introuvable"},
      {"/dossier", 404, "introuvable"},
      {"/images", 404, "introuvable"},
      {"/images/a.png/x", 404, "introuvable"},
      {"/__journal", 404, "introuvable"},  // diagnostic flag clear: an ordinary file name
      // A decoded NUL would cut the name short at the system call: refused by the path rule.
      {"/images/a.png%00.txt", 400, "chemin refuse"},
      {"/images%00/a.png", 400, "chemin refuse"},
      {"/..%00/fichiers/app.js", 400, "chemin refuse"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    // POST with a body shows that neither the method nor the body changes these answers.
    ReponseJeu r = servir(std::string("jeu://localhost") + c.chemin, Diag::Non, "POST", {}, "corps");
    EXPECT_EQ(r.statut, c.statut);
    EXPECT_EQ(r.entetes, (http::Entetes{{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}}));
    EXPECT_EQ(r.corps, c.corps);
  }
}

TEST_F(Fichiers, FichierIlliblePar404) {
  // Root reads files whatever their permission bits, so the 404 could not be provoked.
  if (::geteuid() == 0) GTEST_SKIP() << "root lit tout";
  racine_.ecrire("secret.txt", "s");
  std::filesystem::permissions(racine_.chemin() / "fichiers/secret.txt", std::filesystem::perms::none);
  EXPECT_EQ(servir("jeu://localhost/secret.txt").statut, 404);
}

TEST_F(Fichiers, TubeNommePar404SansBloquer) {
  // Opening a pipe for reading would wait for a writer and hold a pool thread for good.
  ASSERT_EQ(::mkfifo((racine_.chemin() / "fichiers/tube").c_str(), 0600), 0);
  // Several requests in a row, then an ordinary file: had each one kept a thread waiting on the
  // pipe, the last request could be left without one.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(servir("jeu://localhost/tube").statut, 404);
  EXPECT_EQ(servir("jeu://localhost/images/a.png").statut, 200);
}

// The journal route exists only with diagnostics on. Without them a file of that name is served
// like any other, and the posted body "a b" is not recorded.
TEST_F(Fichiers, JournalCommeFichierSansDiag) {
  racine_.ecrire("__journal", "installé");
  test::CaptureJournal capture;
  ReponseJeu r = servir("jeu://localhost/__journal", Diag::Non, "POST", {}, "a b");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "installé");
  EXPECT_TRUE(capture.ecritures().empty());
}

// The file route does not look at the method: even HEAD receives the body, and an invented method
// is accepted. The relay differs, since it answers 405 to a method it cannot send.
TEST_F(Fichiers, ToutesLesMethodesCommeGet) {
  for (const char* methode : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "BREW", "n'importe"}) {
    SCOPED_TRACE(methode);
    ReponseJeu r = servir("jeu://localhost/images/a.png", Diag::Non, methode, {}, "ignoré");
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps, "PNG");
  }
}

TEST_F(Fichiers, PlagesDOctets) {
  const std::string mille = mille_octets();
  struct Cas {
    const char* plage;
    uint64_t premier, dernier;
  };
  // The end is cut back to the last byte, so 0-99999 gives 0-999, and a suffix counts from the
  // end: -100 starts at 1000 - 100 = 900. A suffix longer than the file covers all of it and is
  // still answered 206. Of several ranges the first alone is served.
  const Cas partiels[] = {
      {"bytes=0-99", 0, 99},   {"bytes=900-", 900, 999},  {"bytes=-100", 900, 999},
      {"bytes=-5000", 0, 999}, {"bytes=0-99999", 0, 999}, {"bytes=0-9,20-29", 0, 9},
      {"bytes= 5-9 ", 5, 9},   {"bytes=+5-9", 5, 9},      {"bytes=\t5-9", 5, 9},
  };
  for (const auto& c : partiels) {
    SCOPED_TRACE(c.plage);
    ReponseJeu r = servir("jeu://localhost/mille.bin", Diag::Non, "GET", {{"Range", c.plage}});
    EXPECT_EQ(r.statut, 206);
    EXPECT_EQ(r.entetes, (http::Entetes{{"Content-Type", "application/octet-stream"},
                                        {"Accept-Ranges", "bytes"},
                                        {"Content-Range", std::format("bytes {}-{}/1000", c.premier, c.dernier)}}));
    // Both bounds are inclusive, hence the + 1: 900 to 999 is 100 bytes.
    EXPECT_EQ(r.corps, mille.substr(c.premier, c.dernier - c.premier + 1));
  }

  // A range that cannot be used is ignored, giving the whole file with 200 rather than an error
  // status. The no-break space cases fail here although plage_octets would trim that space,
  // because valeur_plage has already dropped a value with such bytes. "\x30" is the digit 0,
  // written so because a plain 0 after "\xA0" would be read as part of the escape.
  const char* entiers[] = {"bytes=1000-", "bytes=9-5", "bytes=-0",  "bytes=-",           "bytes=x-1",
                           "Bytes=0-9",   "bytes=5",   "items=0-9", "bytes=0-9\xC2\xA0", "bytes=\xC2\xA0\x30-9"};
  for (const char* plage : entiers) {
    SCOPED_TRACE(plage);
    ReponseJeu r = servir("jeu://localhost/mille.bin", Diag::Non, "GET", {{"Range", plage}});
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(test::entete(r, "Content-Range"), "<absent>");
    EXPECT_EQ(test::entete(r, "Cache-Control"), "no-cache");
    EXPECT_EQ(r.corps, mille);
  }
}

// Header names match in any case, so in the second request "range" comes first and wins: bytes 0-1
// are "ab", not the ten bytes asked for by the later header.
TEST_F(Fichiers, SeuleLaPremiereValeurDeRangeCompte) {
  // The first value is not visible ASCII: it counts as no Range, the second is not looked at.
  ReponseJeu r =
      servir("jeu://localhost/mille.bin", Diag::Non, "GET", {{"Range", "bytes=0-1\x80"}, {"range", "bytes=0-9"}});
  EXPECT_EQ(r.statut, 200);
  r = servir("jeu://localhost/mille.bin", Diag::Non, "GET", {{"range", "bytes=0-1"}, {"Range", "bytes=0-9"}});
  EXPECT_EQ(r.statut, 206);
  EXPECT_EQ(r.corps, "ab");
}

// A file of length zero has no byte 0, so even the smallest range, 0-0, cannot be met.
TEST_F(Fichiers, FichierVideToujoursEntier) {
  ReponseJeu r = servir("jeu://localhost/vide.txt", Diag::Non, "GET", {{"Range", "bytes=0-0"}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "");
  EXPECT_EQ(test::entete(r, "Content-Range"), "<absent>");
}

TEST_F(Fichiers, AccueilSansDiagIdentiqueEtPlagesHonorees) {
  ReponseJeu r = servir("jeu://localhost/index.html");
  EXPECT_EQ(r.corps, kAccueil);
  r = servir("jeu://localhost/", Diag::Non, "GET", {{"Range", "bytes=0-5"}});
  EXPECT_EQ(r.statut, 206);
  EXPECT_EQ(r.corps, "<html>");
}

// The rewritten page no longer has the file's bytes, so the Range is ignored, Accept-Ranges is not
// announced and no-store replaces no-cache. The URIs cover each way of naming the home page.
TEST_F(Fichiers, AccueilAvecDiagReecritSansPlage) {
  ::unsetenv("LS_DIAG_JS");
  for (const char* uri : {"jeu://localhost/index.html", "jeu://localhost/", "jeu://x//index.html"}) {
    SCOPED_TRACE(uri);
    ReponseJeu r = servir(uri, Diag::Oui, "GET", {{"Range", "bytes=0-5"}});
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.entetes, (http::Entetes{{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}));
    EXPECT_EQ(r.corps, injecter_pont(kAccueil));
    // injecter_pont gives back a page without "<head>" unchanged, so the equality above could hold
    // with nothing inserted; this line rules that out.
    EXPECT_NE(r.corps, kAccueil);
  }
}

// The file contains "<head>", so it would visibly change if the rewriting applied to more than the
// index.html at the root.
TEST_F(Fichiers, SousPageJamaisReecrite) {
  ReponseJeu r = servir("jeu://localhost/niveaux/index.html", Diag::Oui);
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "<head>niveau");
  EXPECT_EQ(test::entete(r, "Cache-Control"), "no-cache");
}

TEST_F(Fichiers, AccueilUtf8InvalideAvecDiag) {
  ::unsetenv("LS_DIAG_JS");
  racine_.ecrire("index.html", "<head>a\xFF");
  ReponseJeu r = servir("jeu://localhost/", Diag::Oui);
  // The lone byte FF is replaced by U+FFFD, three bytes in UTF-8. LS_DIAG_JS has to be unset for
  // this exact text, as its script would otherwise follow the bridge.
  EXPECT_EQ(r.corps, "<head>" + std::string(script_pont()) + "a\xEF\xBF\xBD");
}

TEST_F(Fichiers, RouteJournalAvecDiag) {
  struct Cas {
    const char* methode;
    std::string corps;
    std::string ligne;
  };
  // The body is kept as it is between "[jeu] " and a line feed, line breaks included. In "\xC3("
  // the first byte opens a two-byte sequence that "(" cannot continue, so C3 alone is replaced and
  // "(" survives.
  const Cas cas[] = {
      {"POST", "a b", "[jeu] a b\n"},
      {"GET", "", "[jeu] \n"},
      {"PUT", "ligne\nsuite", "[jeu] ligne\nsuite\n"},
      {"POST", "\xC3(", "[jeu] \xEF\xBF\xBD(\n"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.ligne);
    test::CaptureJournal capture;
    ReponseJeu r = servir("jeu://localhost/__journal", Diag::Oui, c.methode, {}, c.corps);
    EXPECT_EQ(r.statut, 204);
    EXPECT_EQ(r.entetes, (http::Entetes{{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}}));
    EXPECT_EQ(r.corps, "");
    // A single element means the record went out in one write, even when its text spans two lines.
    EXPECT_EQ(capture.ecritures(), std::vector<std::string>{c.ligne});
  }
}

// The value comes back untrimmed, tab included; trimming is left to plage_octets. A tab is allowed
// but a line feed is not, and a rejected first value gives nullopt without falling back to the
// second.
TEST(ValeurPlage, PremiereValeurVisible) {
  EXPECT_EQ(valeur_plage({}), std::nullopt);
  EXPECT_EQ(valeur_plage({{"X", "bytes=0-1"}}), std::nullopt);
  EXPECT_EQ(valeur_plage({{"RANGE", "bytes=0-1\t"}}), "bytes=0-1\t");
  EXPECT_EQ(valeur_plage({{"Range", "bytes=0-1\n"}, {"Range", "bytes=0-2"}}), std::nullopt);
  EXPECT_EQ(valeur_plage({{"Range", "bytes=0-1"}, {"Range", "bytes=0-2"}}), "bytes=0-1");
}

}  // namespace
}  // namespace ls::protocole
