/*
 * Pins the status, headers and body of the small responses built in code: a plain reply, and the
 * HTML page that sends the browser back to the launcher address. Header lists are compared whole,
 * so an extra or missing header fails. The page carries the address in a meta refresh and again in
 * a script, and the two copies are written differently, so they are checked apart.
 */
#include "protocole/reponses.h"

#include <gtest/gtest.h>

namespace ls::protocole {
namespace {

TEST(ReponseSimple, StatutTypeNoStoreEtRienDautre) {
  ReponseJeu r = reponse_simple(404, "text/plain", "introuvable");
  EXPECT_EQ(r.statut, 404);
  EXPECT_EQ(r.entetes, (http::Entetes{{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}}));
  EXPECT_EQ(r.corps, "introuvable");
}

TEST(RetourLanceur, PageExacte) {
  ReponseJeu r = page_retour_lanceur("lanceur://localhost/index.html");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes, (http::Entetes{{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}));
  EXPECT_EQ(r.corps,
            "<!doctype html><meta charset=utf-8><meta http-equiv=refresh "
            "content=\"0;url=lanceur://localhost/index.html?maj=1\"><body style=\"background:#241c16\">"
            "<script>location.replace(\"lanceur://localhost/index.html?maj=1\")</script>");
}

TEST(RetourLanceur, AdresseEchappeeDansLeScript) {
  struct Cas {
    const char* adresse;
    const char* litteral;
  };
  const Cas cas[] = {
      {"a\"b", "\"a\\\"b?maj=1\""},
      {"a\\b", "\"a\\\\b?maj=1\""},
      {"a\nb\x01"
       "c",
       "\"a\\u000ab\\u0001c?maj=1\""},
      {"a\x7f"
       "b",
       "\"a\\u007fb?maj=1\""},
      {"a\xC2\x85"
       "b",
       "\"a\\u0085b?maj=1\""},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9?maj=1\""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.adresse);
    std::string page = texte_retour_lanceur(c.adresse);
    std::string attendu = std::string("<script>location.replace(") + c.litteral + ")</script>";
    EXPECT_TRUE(page.ends_with(attendu)) << page;
    // The refresh header takes the address as it is.
    EXPECT_NE(page.find(std::string("content=\"0;url=") + c.adresse + "?maj=1\""), std::string::npos);
  }
}

}  // namespace
}  // namespace ls::protocole
