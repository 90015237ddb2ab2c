// The demo server's routes, in process: published files below /v2/, paths
// that try to leave the folder, the launcher folder and the score board.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "demo/brut.h"
#include "commun/serveur.h"
#include "serveur/routes.h"

namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the content is written out before
// the next request. An existing file is truncated, which lets a test publish a new version over
// the old one.
void ecrire(const fs::path& chemin, const std::string& contenu) {
  fs::create_directories(chemin.parent_path());
  std::ofstream(chemin, std::ios::binary) << contenu;
}

class RoutesDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; whatever an earlier run left
    // under the same name is removed first.
    racine_ = fs::temp_directory_path() / ("ls-demo-routes-" + std::to_string(::getpid()));
    fs::remove_all(racine_);
    publie_ = racine_ / "publie";
    ecrire(publie_ / "index.html", "<!doctype html><title>jeu</title>");
    ecrire(publie_ / "version.json", R"({"build":"b7"})");
    // The length is explicit because the bytes contain a NUL: built from the bare literal, the
    // string would stop after 8 of its 10 bytes.
    ecrire(publie_ / "images" / "a b.png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10));
    // This file sits beside the published folder, so a request can only reach it by getting out of
    // that folder.
    ecrire(racine_ / "secret.txt", "secret");
    ecrire(racine_ / "lanceur" / "latest.json", R"({"version":"0.2.0"})");
    fs::create_symlink(racine_ / "secret.txt", publie_ / "lien-sortant");
    // A relative link target is resolved from the folder holding the link, so this one stays
    // inside the published folder, unlike the link above.
    fs::create_symlink("images/a b.png", publie_ / "lien-interne.png");

    serveur_ = std::make_unique<ls::test::Serveur>();
    // Routes are installed before the server starts, so no request can arrive while they are being
    // registered.
    ls::demo::installer_routes(serveur_->srv, {publie_, racine_ / "lanceur", {}}, tableau_);
    serveur_->demarrer();
  }
  void TearDown() override {
    // The server is destroyed before its folder, so no handler is still reading the tree while it
    // is deleted.
    serveur_.reset();
    fs::remove_all(racine_);
  }

  ls::test::ReponseBrute get(const std::string& cible) { return ls::test::echanger(serveur_->port(), "GET", cible); }
  ls::test::ReponseBrute post(const std::string& corps) {
    return ls::test::echanger(serveur_->port(), "POST", "/v2/api/scores", corps);
  }

  fs::path racine_, publie_;
  // Declared before serveur_, so it is destroyed after the server whose routes were given this
  // board.
  ls::demo::TableauScores tableau_;
  std::unique_ptr<ls::test::Serveur> serveur_;
};

TEST_F(RoutesDemo, ServesPublishedFilesWithTheirTypes) {
  struct Cas {
    const char* cible;
    const char* type;
    std::string corps;
  };
  // Beyond plain files, the cases cover the bare folder answering with index.html, a query string
  // that plays no part in the lookup, %20 decoded to a space, a link that stays inside, and the
  // launcher path read from its separate folder.
  const Cas cas[] = {
      {"/v2/index.html", "text/html; charset=utf-8", "<!doctype html><title>jeu</title>"},
      {"/v2/", "text/html; charset=utf-8", "<!doctype html><title>jeu</title>"},
      {"/v2/version.json?t=1712", "application/json; charset=utf-8", R"({"build":"b7"})"},
      {"/v2/images/a%20b.png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10)},
      {"/v2/lien-interne.png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10)},
      {"/v2/launcher/latest.json", "application/json; charset=utf-8", R"({"version":"0.2.0"})"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.cible);
    const auto r = get(c.cible);
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.entete("Content-Type"), c.type);
    EXPECT_EQ(r.entete("Cache-Control"), "no-cache");
    EXPECT_EQ(r.corps, c.corps);
  }
}

TEST_F(RoutesDemo, RefusesPathsThatLeaveTheFolder) {
  // The form of the path is enough for a refusal: "/v2/images/../index.html" would end on a
  // published file and still gets 400. The outgoing link has an ordinary name, so only where it
  // leads can refuse it.
  for (const char* cible :
       {"/v2/../secret.txt", "/v2/%2e%2e/secret.txt", "/v2/%2E%2E/secret.txt", "/v2/images/..%2f..%2fsecret.txt",
        "/v2/images/../index.html", "/v2/./index.html", "/v2/images//a%20b.png", "/v2/images/", "/v2/a%5Cb", "/v2/c:x",
        "/v2/lien-sortant", "/v2/launcher/../secret.txt", "/v2/launcher/%2e%2e/secret.txt"}) {
    SCOPED_TRACE(cible);
    const auto r = get(cible);
    EXPECT_EQ(r.statut, 400);
    EXPECT_EQ(r.corps, "chemin refusé");
  }
}

TEST_F(RoutesDemo, AnswersNotFoundOutsideThePublishedFiles) {
  // A folder named without its slash, "/v2/images", counts as not found, while "/v2/images/" is
  // among the refused paths of the previous test.
  for (const char* cible : {"/v2/absent.js", "/v2/images", "/secret.txt", "/v3/index.html", "/index.html"}) {
    SCOPED_TRACE(cible);
    const auto r = get(cible);
    EXPECT_EQ(r.statut, 404);
    EXPECT_EQ(r.corps, "introuvable");
  }
}

TEST_F(RoutesDemo, ReadsEveryFileAgainForEachRequest) {
  EXPECT_EQ(get("/v2/version.json").corps, R"({"build":"b7"})");
  // Both versions have the same length, so an answer cached by file size would still show b7 here.
  ecrire(publie_ / "version.json", R"({"build":"b8"})");
  EXPECT_EQ(get("/v2/version.json").corps, R"({"build":"b8"})");
}

TEST_F(RoutesDemo, WithoutALauncherFolderLauncherIsAnOrdinaryPublishedPath) {
  ls::test::Serveur autre;
  ls::demo::TableauScores tableau;
  // This second server shares the published folder but gets no launcher folder. The fixture's
  // lanceur/latest.json is still on disk, so the 404 below shows that it is not consulted.
  ls::demo::installer_routes(autre.srv, {publie_, std::nullopt, {}}, tableau);
  autre.demarrer();
  EXPECT_EQ(ls::test::echanger(autre.port(), "GET", "/v2/launcher/latest.json").statut, 404);
  // Once the file exists below the published folder, the same URL serves it without a restart.
  ecrire(publie_ / "launcher" / "latest.json", "publie");
  EXPECT_EQ(ls::test::echanger(autre.port(), "GET", "/v2/launcher/latest.json").corps, "publie");
}

TEST_F(RoutesDemo, ScoreBoardStoresAValidPostAndListsIt) {
  EXPECT_EQ(get("/v2/api/scores").corps, "[]");
  // The fields come in the other order with an unknown one added; the answer holds just nom and
  // score, in that order.
  const auto r = post(R"({"score":120,"nom":"Anne","autre":true})");
  EXPECT_EQ(r.statut, 201);
  EXPECT_EQ(r.entete("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.corps, R"({"nom":"Anne","score":120})");
  EXPECT_EQ(post(R"({"nom":"Éloïse","score":300})").statut, 201);
  const auto liste = get("/v2/api/scores");
  EXPECT_EQ(liste.statut, 200);
  // Éloïse was posted second but is listed first, since 300 beats 120.
  EXPECT_EQ(liste.corps, R"([{"nom":"Éloïse","score":300},{"nom":"Anne","score":120}])");
}

TEST_F(RoutesDemo, ScoreBoardRefusesABadPostWithAJsonError) {
  struct Cas {
    const char* corps;
    const char* erreur;
  };
  const Cas cas[] = {
      {R"({"nom":"","score":1})", R"({"error":"nom invalide : de 1 à 24 caractères visibles"})"},
      {R"({"nom":"abcdefghijklmnopqrstuvwxy","score":1})",
       R"({"error":"nom invalide : de 1 à 24 caractères visibles"})"},
      {R"({"nom":"a\u0007b","score":1})", R"({"error":"nom invalide : de 1 à 24 caractères visibles"})"},
      {R"({"nom":42,"score":1})", R"({"error":"nom invalide : invalid type: integer `42`, expected a string"})"},
      {R"({"nom":"Anne","score":-1})", R"({"error":"score invalide : un entier de 0 à 999999999 est attendu"})"},
      {R"({"nom":"Anne","score":1.5})", R"({"error":"score invalide : un entier de 0 à 999999999 est attendu"})"},
      {R"({"nom":"Anne","score":1000000000})",
       R"({"error":"score invalide : un entier de 0 à 999999999 est attendu"})"},
      {R"({"nom":"Anne","score":"12"})", R"({"error":"score invalide : un entier de 0 à 999999999 est attendu"})"},
      {R"({"nom":"Anne"})", R"({"error":"score invalide : missing field `score`"})"},
      {R"(["Anne",12])", R"({"error":"le corps doit être un objet {nom, score}"})"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.corps);
    const auto r = post(c.corps);
    EXPECT_EQ(r.statut, 400);
    EXPECT_EQ(r.entete("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.corps, c.erreur);
  }
  const auto illisible = post("pas du json");
  EXPECT_EQ(illisible.statut, 400);
  // Only the prefix is fixed; the rest of the message carries the parser's own wording.
  EXPECT_TRUE(illisible.corps.starts_with(R"({"error":"corps JSON illisible : )")) << illisible.corps;
  // The board is still empty, so none of the refused posts left an entry behind.
  EXPECT_EQ(get("/v2/api/scores").corps, "[]");
}

TEST_F(RoutesDemo, ScoreBoardAcceptsTheLimits) {
  // Each à takes two bytes in UTF-8, so this name is longer than 24 bytes; its acceptance shows
  // that the limit counts characters.
  EXPECT_EQ(post(R"({"nom":"àààààààààààààààààààààààà","score":999999999})").statut, 201);
  EXPECT_EQ(post(R"({"nom":"Z","score":0})").statut, 201);
  EXPECT_EQ(get("/v2/api/scores").corps,
            R"([{"nom":"àààààààààààààààààààààààà","score":999999999},{"nom":"Z","score":0}])");
}

TEST_F(RoutesDemo, OtherMethodsAndApiRoutes) {
  const auto put = ls::test::echanger(serveur_->port(), "PUT", "/v2/api/scores", "{}");
  EXPECT_EQ(put.statut, 405);
  // A refused method is told which ones the route accepts.
  EXPECT_EQ(put.entete("Allow"), "GET, HEAD, POST");
  EXPECT_EQ(ls::test::echanger(serveur_->port(), "DELETE", "/v2/index.html").statut, 405);
  const auto inconnue = get("/v2/api/inconnue");
  EXPECT_EQ(inconnue.statut, 404);
  // Unknown paths below the API answer in JSON, where other unknown paths get the plain text
  // "introuvable".
  EXPECT_EQ(inconnue.corps, R"({"error":"introuvable"})");
}

}  // namespace
