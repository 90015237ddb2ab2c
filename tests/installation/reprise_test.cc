// A file whose transfer broke is taken up where it stopped, by the next
// attempt or the next run of the launcher; whatever the server or the disk
// does wrong meanwhile ends with the whole file fetched again and verified,
// never with a wrong file installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <format>
#include <thread>

#include "installation/banc.h"
#include "installation/installe.h"
#include "installation/maj_jeu.h"
#include "installation/zone_telechargement.h"
#include "socle/sha256.h"

namespace ls {
namespace {

namespace fs = std::filesystem;

// Large enough for many body pieces and several writes.
std::string contenu_gros() {
  std::string s(size_t{3} << 20, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

const std::string& gros() {
  static const std::string s = contenu_gros();
  return s;
}

ATelecharger entree_gros(const std::string& chemin = "gros.pak") {
  return ATelecharger{chemin, Sha256::de(gros()), gros().size()};
}

// "bytes=N-" → N; nothing for anything else.
std::optional<size_t> debut_plage(const httplib::Request& req) {
  if (!req.has_header("Range")) return std::nullopt;
  auto plage = req.get_header_value("Range");
  if (!plage.starts_with("bytes=") || !plage.ends_with("-")) return std::nullopt;
  return std::stoull(plage.substr(6, plage.size() - 7));
}

// An answer whose head and body the test decides entirely: a body sent in
// chunks is never cut into ranges by the server library.
void repondre_tel_quel(httplib::Response& res, int statut, std::string corps,
                       std::vector<std::pair<std::string, std::string>> entetes = {}) {
  res.status = statut;
  for (auto& [nom, valeur] : entetes) res.set_header(nom.c_str(), valeur);
  auto partage = std::make_shared<std::string>(std::move(corps));
  res.set_chunked_content_provider("application/octet-stream", [partage](size_t debut, httplib::DataSink& sink) {
    if (debut >= partage->size()) {
      sink.done();
      return true;
    }
    size_t n = std::min<size_t>(65536, partage->size() - debut);
    return sink.write(partage->data() + debut, n);
  });
}

// A correct answer to a Range request, or the whole file without one.
void servir_bien(const httplib::Request& req, httplib::Response& res, const std::string& tout) {
  if (auto n = debut_plage(req)) {
    repondre_tel_quel(res, 206, tout.substr(*n),
                      {{"Content-Range", std::format("bytes {}-{}/{}", *n, tout.size() - 1, tout.size())}});
  } else {
    repondre_tel_quel(res, 200, tout);
  }
}

class Reprise : public test::AvecServeurJeu {
 protected:
  ZoneTelechargement zone{racine};
  std::vector<std::string> plages;     // the Range header of each request for gros.pak ("" without one)
  std::vector<std::string> si_plages;  // their If-Range
  std::mutex m;

  void publier(test::Traitement traitement) {
    std::lock_guard g(serveur.verrou());
    serveur.fichiers = {{"index.html", "<html>"}, {"gros.pak", gros()}};
    serveur.speciaux["gros.pak"] = [this, traitement](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard g(m);
        plages.push_back(req.has_header("Range") ? req.get_header_value("Range") : "");
        si_plages.push_back(req.has_header("If-Range") ? req.get_header_value("If-Range") : "");
      }
      traitement(req, res);
    };
  }
  // As a transfer that broke leaves it: the first `n` bytes of the file.
  void garder_debut(size_t n, std::string_view validateur = "") {
    test::ecrire_fichier(zone.partiel(entree_gros()), std::string_view(gros()).substr(0, n));
    if (!validateur.empty()) test::ecrire_fichier(zone.validateur(entree_gros()), std::string(validateur) + "\n");
  }
  void verifier_installe() {
    ASSERT_EQ(lire_installe(racine)->build, "b7");
    EXPECT_TRUE(test::lire_fichier(racine / "fichiers" / "gros.pak") == gros()) << "fichier installé faux";
    EXPECT_FALSE(fs::exists(racine / "telechargement"));
  }
  // The last `telechargement` event: every byte counted was transferred, and the total says so.
  ProgressionJeu dernier_evenement() {
    ProgressionJeu dernier;
    for (const auto& e : emetteur.evenements()) {
      if (e.etape == "telechargement") dernier = e;
    }
    return dernier;
  }
};

TEST_F(Reprise, UnTransfertCoupeEstReprisParLEssaiSuivant) {
  // A constant: the lambdas read it without capturing it.
  static constexpr size_t coupure = size_t{1} << 20;
  auto requetes = std::make_shared<std::atomic<int>>(0);
  publier([requetes](const httplib::Request& req, httplib::Response& res) {
    if (++*requetes == 1) {
      // The first answer stops after a megabyte: the connection is dropped.
      res.set_header("ETag", "\"v1\"");
      res.set_content_provider(gros().size(), "application/octet-stream",
                               [](size_t debut, size_t, httplib::DataSink& sink) {
                                 if (debut >= coupure) return false;
                                 return sink.write(gros().data() + debut, std::min<size_t>(65536, coupure - debut));
                               });
      return;
    }
    servir_bien(req, res, gros());
  });
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  verifier_installe();
  ASSERT_EQ(plages.size(), 2u);
  EXPECT_EQ(plages[0], "");
  auto repris = debut_plage([&] {
    httplib::Request req;
    req.set_header("Range", plages[1]);
    return req;
  }());
  ASSERT_TRUE(repris) << plages[1];
  EXPECT_GT(*repris, 0u);
  EXPECT_LE(*repris, coupure);
  EXPECT_EQ(si_plages[1], "\"v1\"") << "If-Range porte le validateur de la première réponse";
  // The second attempt counts only what it fetched.
  auto fin = dernier_evenement();
  EXPECT_EQ(fin.octetsFaits, gros().size() - *repris);
  EXPECT_EQ(fin.octetsTotal, gros().size() - *repris);
  EXPECT_EQ(journal.commencant_par("[lanceur] build").back(),
            std::format("[lanceur] build b7 : 2 fichiers à télécharger ({} octets) sur 2 (delta 0, copie 0, reprise 2, "
                        "complet 0)",
                        gros().size() + 6))
      << "index.html, vérifié au premier essai, est gardé lui aussi";
}

TEST_F(Reprise, UnPetitFichierCoupeEstReprisSansValidateur) {
  // Under a megabyte, no validator is kept beside the entry: the kept
  // beginning is still taken up, by a Range without If-Range.
  static const std::string petit = gros().substr(0, 300000);
  static constexpr size_t coupure = 100000;
  const ATelecharger entree{"petit.pak", Sha256::de(petit), petit.size()};
  auto requetes = std::make_shared<std::atomic<int>>(0);
  auto validateur_garde = std::make_shared<std::vector<bool>>();
  {
    std::lock_guard g(serveur.verrou());
    serveur.fichiers = {{"index.html", "<html>"}, {"petit.pak", petit}};
    serveur.speciaux["petit.pak"] = [this, requetes, entree, validateur_garde](const httplib::Request& req,
                                                                               httplib::Response& res) {
      {
        std::lock_guard g(m);
        plages.push_back(req.has_header("Range") ? req.get_header_value("Range") : "");
        si_plages.push_back(req.has_header("If-Range") ? req.get_header_value("If-Range") : "");
        validateur_garde->push_back(fs::exists(zone.validateur(entree)));
      }
      if (++*requetes > 1) return servir_bien(req, res, petit);
      res.set_header("ETag", "\"v1\"");
      res.set_content_provider(petit.size(), "application/octet-stream",
                               [](size_t debut, size_t, httplib::DataSink& sink) {
                                 if (debut >= coupure) return false;
                                 return sink.write(petit.data() + debut, coupure - debut);
                               });
    };
  }
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(test::lire_fichier(racine / "fichiers" / "petit.pak") == petit) << "fichier installé faux";
  ASSERT_EQ(plages.size(), 2u);
  EXPECT_EQ(plages[1], std::format("bytes={}-", coupure)) << "le début gardé est repris";
  EXPECT_EQ(si_plages[1], "");
  EXPECT_FALSE(validateur_garde->at(1)) << "aucun validateur écrit pour un fichier de moins d'un mégaoctet";
}

TEST_F(Reprise, UneMauvaiseReponseOuUneEntreeAltereeFinitParLeFichierEntier) {
  const size_t garde = 1000000;
  struct Cas {
    std::string nom;
    bool entree_alteree;
    test::Traitement plage;  // the answer to the Range request
    std::string raison;      // in the log line
    int requetes;
  } cas[] = {
      {"une plage d'un autre fichier", false,
       [](const httplib::Request& req, httplib::Response& res) {
         std::string autre(gros().size(), 'x');
         servir_bien(req, res, autre);
       },
       "fichier entier faux après reprise", 2},
      {"un 206 sans Content-Range", false,
       [](const httplib::Request& req, httplib::Response& res) {
         repondre_tel_quel(res, 206, gros().substr(*debut_plage(req)));
       },
       "réponse 206 sans Content-Range", 2},
      {"un Content-Range d'un autre début", false,
       [](const httplib::Request&, httplib::Response& res) {
         repondre_tel_quel(
             res, 206, gros().substr(garde - 10),
             {{"Content-Range", std::format("bytes {}-{}/{}", garde - 10, gros().size() - 1, gros().size())}});
       },
       "Content-Range « bytes 999990-", 2},
      {"une plage codée en gzip", false,
       [](const httplib::Request& req, httplib::Response& res) {
         size_t n = *debut_plage(req);
         repondre_tel_quel(res, 206, gros().substr(n),
                           {{"Content-Range", std::format("bytes {}-{}/{}", n, gros().size() - 1, gros().size())},
                            {"Content-Encoding", "gzip"}});
       },
       "plage codée (gzip)", 2},
      {"un 200 à une demande de plage", false,
       [](const httplib::Request&, httplib::Response& res) { repondre_tel_quel(res, 200, gros()); },
       "le serveur renvoie le fichier entier", 1},
      {"une entrée modifiée sur le disque entre deux lancements", true,
       [](const httplib::Request& req, httplib::Response& res) { servir_bien(req, res, gros()); },
       "fichier entier faux après reprise", 2},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::remove_all(racine);
    fs::create_directories(racine / "fichiers");
    {
      std::lock_guard g(m);
      plages.clear();
    }
    garder_debut(garde);
    if (c.entree_alteree) {
      std::string debut(std::string_view(gros()).substr(0, garde));
      debut[garde / 2] ^= 1;
      test::ecrire_fichier(zone.partiel(entree_gros()), debut);
    }
    publier([&c](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("Range")) return c.plage(req, res);
      servir_bien(req, res, gros());
    });
    auto r = lancer();
    ASSERT_TRUE(r.has_value()) << r.error();
    verifier_installe();
    EXPECT_EQ(plages.size(), static_cast<size_t>(c.requetes));
    EXPECT_EQ(plages.front(), std::format("bytes={}-", garde));
    if (c.requetes == 2) {
      EXPECT_EQ(plages.back(), "") << "le second envoi demande tout le fichier";
    }
    auto lignes = journal.commencant_par("[lanceur] reprise de gros.pak");
    ASSERT_FALSE(lignes.empty());
    EXPECT_NE(lignes.back().find(c.raison), std::string::npos) << lignes.back();
    auto fin = dernier_evenement();
    EXPECT_EQ(fin.octetsFaits, fin.octetsTotal) << "le total compte aussi ce qui est retéléchargé";
    EXPECT_GE(fin.octetsFaits, gros().size());
  }
}

TEST_F(Reprise, UneEntreeCompleteEtJusteNeDemandeRien) {
  garder_debut(gros().size());
  publier([](const httplib::Request& req, httplib::Response& res) { servir_bien(req, res, gros()); });
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  verifier_installe();
  EXPECT_TRUE(plages.empty());
  EXPECT_EQ(dernier_evenement().octetsFaits, 6u) << "seul index.html est téléchargé";
}

// A file moved or duplicated between builds is copied from the installed
// game; an installed file of the same size but another content is not taken.
TEST_F(Reprise, UnFichierDeplaceEstCopieEtNonTelecharge) {
  const std::string autre(gros().size(), 'a');  // same size, another content: never copied
  {
    std::lock_guard g(serveur.verrou());
    serveur.fichiers = {{"index.html", "<html>"}, {"a/gros.pak", gros()}, {"leurre.pak", autre}};
  }
  ASSERT_TRUE(lancer().has_value());
  {
    std::lock_guard g(serveur.verrou());
    serveur.build_version = serveur.build_manifeste = "b8";
    serveur.fichiers = {{"index.html", "<html>"},
                        {"b/gros.pak", gros()},
                        {"c/double.pak", gros()},
                        {"leurre.pak", std::string(gros().size(), 'b')}};
  }
  size_t avant = serveur.cibles_fichiers().size();
  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  auto cibles = serveur.cibles_fichiers();
  EXPECT_EQ(std::vector<std::string>(cibles.begin() + static_cast<long>(avant), cibles.end()),
            std::vector<std::string>{"/v2/leurre.pak"})
      << "seul le fichier au contenu nouveau est téléchargé";
  EXPECT_TRUE(test::lire_fichier(racine / "fichiers" / "b" / "gros.pak") == gros());
  EXPECT_TRUE(test::lire_fichier(racine / "fichiers" / "c" / "double.pak") == gros());
  EXPECT_FALSE(fs::exists(racine / "fichiers" / "a"));
  EXPECT_EQ(journal.commencant_par("[lanceur] build b8").back(),
            std::format("[lanceur] build b8 : 3 fichiers à télécharger ({} octets) sur 4 (delta 0, copie 2, reprise 0, "
                        "complet 1)",
                        3 * gros().size()));
  EXPECT_EQ(dernier_evenement().octetsTotal, gros().size()) << "seuls les octets qui voyagent comptent";
}

// The launcher killed in the middle of a transfer; the next run takes it up.
TEST_F(Reprise, ApresLArretBrutalDuLanceur) {
  auto envoye = std::make_shared<std::atomic<size_t>>(0);
  auto lache = std::make_shared<std::atomic<bool>>(false);
  publier([envoye, lache](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Range")) return servir_bien(req, res, gros());
    // Half the file, then nothing until the test lets go: the process is killed meanwhile.
    res.set_content_provider(gros().size(), "application/octet-stream",
                             [envoye, lache](size_t debut, size_t, httplib::DataSink& sink) {
                               if (debut >= gros().size() / 2) {
                                 while (!lache->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 return false;
                               }
                               *envoye = debut + 65536;
                               return sink.write(gros().data() + debut, 65536);
                             });
  });
  pid_t enfant = ::fork();
  ASSERT_GE(enfant, 0);
  if (enfant == 0) {
    // A launcher of its own: the test binary again, running only the update.
    ::setenv("LS_REPRISE_SERVEUR", serveur.base().c_str(), 1);
    ::setenv("LS_REPRISE_DOSSIER", racine.c_str(), 1);
    ::execl("/proc/self/exe", "installation_test", "--gtest_filter=RepriseEnfant.*", nullptr);
    ::_exit(127);
  }
  // Killed once half the file has reached the staging entry.
  auto entree = zone.partiel(entree_gros());
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    if (fs::file_size(entree, ec) >= gros().size() / 2 && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(enfant, SIGKILL);
  int statut = 0;
  ::waitpid(enfant, &statut, 0);
  lache->store(true);
  std::error_code ec;
  size_t garde = fs::file_size(entree, ec);
  ASSERT_FALSE(ec) << "aucune entrée gardée";
  ASSERT_GT(garde, 0u);

  auto r = lancer();
  ASSERT_TRUE(r.has_value()) << r.error();
  verifier_installe();
  ASSERT_EQ(plages.size(), 2u);
  EXPECT_EQ(plages[1], std::format("bytes={}-", garde));
  // index.html may have been verified before the kill: only the rest of gros.pak is sure to come.
  auto fin = dernier_evenement();
  EXPECT_EQ(fin.octetsFaits, fin.octetsTotal);
  EXPECT_LE(fin.octetsFaits, 6 + gros().size() - garde);
}

// The child side of the test above; skipped in a normal run.
TEST(RepriseEnfant, MiseAJour) {
  const char* serveur = std::getenv("LS_REPRISE_SERVEUR");
  const char* dossier = std::getenv("LS_REPRISE_DOSSIER");
  if (!serveur || !dossier)
    GTEST_SKIP() << "lancé seulement comme processus enfant de Reprise.ApresLArretBrutalDuLanceur";
  auto etat = test::nouvel_etat(serveur, dossier);
  auto r = maj_jeu(*etat, {});
  FAIL() << "la mise à jour devait être interrompue : " << (r ? *r : r.error().texte);
}

}  // namespace
}  // namespace ls
