/*
 * Checks that lire_configuration accepts the configuration built into the program and reports an
 * error for malformed text. The product, package and window values are repeated here literally, so
 * changing them in the built-in configuration means changing them here too.
 */
#include "application/configuration.h"

#include <gtest/gtest.h>

namespace ls {
namespace {

TEST(Configuration, IntegreeLisible) {
  auto c = lire_configuration(configuration_integree());
  // Has to be an ASSERT: the lines below dereference the result.
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->produit, "Le Long Sillage");
  EXPECT_EQ(c->paquet, "long-sillage-launcher");
  EXPECT_EQ(c->description, "Launcher du Long Sillage : met le jeu à jour puis l'ouvre");
  EXPECT_FALSE(c->identifiant.empty());
  EXPECT_EQ(c->fenetre.label, "main");
  EXPECT_EQ(c->fenetre.titre, "Le Long Sillage");
  EXPECT_EQ(c->fenetre.largeur, 1600);
  EXPECT_EQ(c->fenetre.hauteur, 900);
  EXPECT_EQ(c->fenetre.largeur_min, 1024);
  EXPECT_EQ(c->fenetre.hauteur_min, 600);
  EXPECT_EQ(c->fenetre.fond_rgba, 0x241c16ffu);
  ASSERT_NE(c->maj.objet(), nullptr);
}

TEST(Configuration, ErreursLisibles) {
  struct Cas {
    const char* texte;
    // A fragment looked for anywhere in the message, so the wording around it may vary.
    const char* erreur;
  } cas[] = {
      {R"({"version":"0.1.0"})", "missing field `productName`"},
      {"{", ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    auto r = lire_configuration(c.texte);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(c.erreur), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace ls
