// The administrator command (pkexec) and the quoting of its words.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <format>
#include <string>

#include "commun/dossier_temp.h"
#include "plateforme/privilege.h"

namespace ls::plateforme {
namespace {

namespace fs = std::filesystem;

// What /bin/sh makes of `commande`, read from its standard output.
std::string sortie_du_shell(const std::string& commande) {
  std::string sortie;
  FILE* f = popen(commande.c_str(), "r");
  if (!f) return "<popen>";
  char tampon[256];
  size_t n;
  while ((n = fread(tampon, 1, sizeof tampon, f)) > 0) sortie.append(tampon, n);
  pclose(f);
  return sortie;
}

TEST(MotShell, AucunCaractereNeChangeLaCommande) {
  const std::string noms[] = {
      "",
      "simple",
      "avec des espaces",
      "l'apostrophe",
      "''",
      "'$(touch PIEGE)'",
      "$(touch PIEGE)",
      "`touch PIEGE`",
      "a;touch PIEGE",
      "a\ntouch PIEGE",
      "a && touch PIEGE || b",
      "\\'\\\\\"",
      "* ? [a-z] ~ $HOME ${HOME} !!",
      "tab\tet\rretour",
      "é \xff\x01",
  };
  test::DossierTemp d;
  for (const auto& nom : noms) {
    SCOPED_TRACE(nom);
    EXPECT_EQ(sortie_du_shell("cd " + d.chemin().string() + " && printf %s " + mot_shell(nom)), nom);
  }
  EXPECT_TRUE(fs::is_empty(d.chemin()));
  EXPECT_EQ(mot_shell("l'a"), R"('l'\''a')");
}

TEST(Administrateur, LanceLaCommandeSansShellIntermediaireEtRendSonIssue) {
  test::DossierTemp d;
  const fs::path fichier = d / "nom 'piégé' $(touch PIEGE)\n`x`";
  // "/usr/bin/env" stands in for pkexec: same argument list, no password.
  auto r = executer_en_administrateur("touch -- " + mot_shell(fichier.string()), "/usr/bin/env");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(fichier));
  EXPECT_FALSE(fs::exists(d / "PIEGE"));

  const std::pair<std::string, std::string> cas[] = {
      {"exit 3", "la commande d'administration a échoué (code 3)"},
      {"exit 126", "demande d'autorisation administrateur annulée"},
      {"exit 127", "autorisation administrateur refusée"},
      {"kill -9 $$", "/usr/bin/env interrompu par le signal 9"},
  };
  for (const auto& [commande, erreur] : cas) {
    SCOPED_TRACE(commande);
    auto e = executer_en_administrateur(commande, "/usr/bin/env");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), erreur);
  }
  auto absent = executer_en_administrateur("true", "/nulle/part/pkexec");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "impossible de lancer /nulle/part/pkexec : No such file or directory");
}

TEST(Administrateur, DemandeSansReponseRetireeApresLeDelai) {
  // "/usr/bin/env" stands in for pkexec waiting on a password dialog: the
  // command's own children belong to the request and end with it, also when
  // the tool ignores the request to end.
  struct Cas {
    const char* nom;
    const char* commande;
  };
  const Cas cas[] = {
      {"outil qui finit quand on le lui demande", "sleep 30 & echo $! > enfant; wait"},
      {"outil qui ignore la demande de fin", "trap '' TERM; sleep 30 & echo $! > enfant; while :; do wait; done"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp d;
    auto r = executer_en_administrateur("cd " + mot_shell(d.chemin().string()) + " || exit 1; " + c.commande,
                                        "/usr/bin/env", std::chrono::milliseconds(300));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "pas de réponse à la demande d'autorisation administrateur en 0 s : demande retirée");
    // The child left behind by the shell was ended too (reaped by whoever adopted it).
    pid_t enfant = std::stoi(test::lire_fichier(d / "enfant"));
    bool fini = false;
    for (int i = 0; i < 200 && !fini; ++i) {
      // Gone, or a zombie that nobody reaps (a container's first process may not).
      std::string etat = test::lire_fichier(std::format("/proc/{}/stat", enfant));
      fini = etat.empty() || etat.find(") Z ") != std::string::npos;
      if (!fini) ::usleep(10000);
    }
    EXPECT_TRUE(fini) << "sleep " << enfant << " tourne encore";
  }
}

}  // namespace
}  // namespace ls::plateforme
