// WebKit's web process killed under the page: the launcher page comes back
// and runs again, a few times in a row, then the page's next command fails
// so that it shows its error; the command after that is served again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fenetre_essai.h"
#include "plateforme/coquille_gtk_interne.h"
#include "socle/journal.h"

namespace ls::plateforme {
namespace {

using namespace std::chrono_literals;
using interne::Plantages;

TEST(CoquilleGtkPlantages, QuelquesRechargementsDeSuiteDansLaPeriodePuisUnEchec) {
  using Reaction = Plantages::Reaction;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  struct Cas {
    const char* nom;
    std::vector<std::chrono::milliseconds> instants;
    std::vector<Reaction> suites;
  };
  const Cas cas[] = {
      {"un de plus que le maximum, rapprochés",
       {0ms, 1s, 2s, 3s},
       {Reaction::Recharger, Reaction::Recharger, Reaction::Recharger, Reaction::Echouer}},
      {"le compte repart après l'échec",
       {0ms, 1s, 2s, 3s, 4s, 5s},
       {Reaction::Recharger, Reaction::Recharger, Reaction::Recharger, Reaction::Echouer, Reaction::Recharger,
        Reaction::Recharger}},
      {"espacés de plus que la période",
       {0ms, 61s, 122s, 183s, 244s},
       {Reaction::Recharger, Reaction::Recharger, Reaction::Recharger, Reaction::Recharger, Reaction::Recharger}},
      {"le plus ancien sort de la période",
       {0ms, 30s, 50s, 61s, 62s},
       {Reaction::Recharger, Reaction::Recharger, Reaction::Recharger, Reaction::Recharger, Reaction::Echouer}},
  };
  static_assert(kRechargementsMax == 3);
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Plantages p(60s);
    std::vector<Reaction> vues;
    for (auto d : c.instants) vues.push_back(p.noter(t0 + d));
    EXPECT_EQ(vues, c.suites);
  }
}

// The web processes this test process started (no sandbox: they are its children).
std::vector<pid_t> processus_web() {
  std::vector<pid_t> trouves;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream f(e.path() / "stat");
    std::string ligne;
    if (!f || !std::getline(f, ligne)) continue;
    // pid (comm) state ppid …; comm may hold spaces, so read after the last ')'.
    const auto ouvre = ligne.find('('), ferme = ligne.rfind(')');
    if (ouvre == std::string::npos || ferme == std::string::npos) continue;
    std::istringstream reste(ligne.substr(ferme + 1));
    char etat = 0;
    pid_t parent = 0;
    reste >> etat >> parent;
    if (parent == ::getpid() && ligne.substr(ouvre + 1, ferme - ouvre - 1).starts_with("WebKitWebProces")) {
      trouves.push_back(static_cast<pid_t>(std::stol(ligne)));
    }
  }
  return trouves;
}

TEST(CoquilleGtkPlantages, ProcessusWebTueLaPageDuLanceurRevient) {
  test::Garde garde(60);
  std::string journal_capture;
  journal::capturer([&](std::string_view texte) { journal_capture += texte; });

  int infos = 0, tues = 0;
  std::optional<nlohmann::json> rapport;
  std::vector<std::string> apres;  // commands once the page has shown its error
  Gestionnaires g;
  g.demarrage = [] { return Resultat<void>{}; };
  g.commande = [&](const std::string& nom, Resolveur r) {
    if (rapport) {
      apres.push_back(nom);
      r(Reglement::Resolue, "");
      if (nom == "cliquer") test::fermer_fenetre();
      return true;
    }
    if (nom == "infos") {
      ++infos;
      r(Reglement::Resolue, R"({"versionLanceur":"0.1.0"})");
      // Killed as an out-of-memory killer would, under the page that asked.
      const auto pids = processus_web();
      EXPECT_FALSE(pids.empty()) << "aucun processus WebKitWebProcess enfant trouvé";
      for (pid_t pid : pids) ::kill(pid, SIGKILL);
      ++tues;
      return true;
    }
    if (nom.starts_with("rapport:")) {
      rapport = nlohmann::json::parse(nom.substr(8), nullptr, false);
      r(Reglement::Resolue, "");
      return true;
    }
    return false;
  };
  auto coquille = creer_coquille(ConfigFenetre{}, test::actifs_essai(), std::move(g));
  ASSERT_TRUE(coquille) << coquille.error();
  EXPECT_EQ((*coquille)->executer(), 0);
  journal::capturer({});

  // The first page and three reloads ran the sequence and lost their process;
  // the fourth end in a row made the next page's first command fail.
  EXPECT_EQ(infos, kRechargementsMax + 1);
  EXPECT_EQ(tues, kRechargementsMax + 1);
  ASSERT_TRUE(rapport);
  ASSERT_FALSE(rapport->is_discarded());
  EXPECT_EQ((*rapport)["adresse"], "lanceur://localhost/index.html");
  EXPECT_NE((*rapport)["erreur"].get<std::string>().find("l'affichage s'est arrêté 4 fois de suite (arrêt brutal)"),
            std::string::npos)
      << rapport->dump(2);
  // The failure is given once: the page's next command is served.
  EXPECT_EQ(apres, std::vector<std::string>{"cliquer"});
  EXPECT_EQ(journal_capture,
            "[lanceur] processus d'affichage arrêté (arrêt brutal) : page du launcher rechargée\n"
            "[lanceur] processus d'affichage arrêté (arrêt brutal) : page du launcher rechargée\n"
            "[lanceur] processus d'affichage arrêté (arrêt brutal) : page du launcher rechargée\n"
            "[lanceur] processus d'affichage arrêté (arrêt brutal) : l'affichage s'est arrêté 4 fois de suite "
            "(arrêt brutal)\n");
}

}  // namespace
}  // namespace ls::plateforme
