// What the engine's tests share: a game server on 127.0.0.1 that serves a
// build below "/v2/" and can be told to misbehave, a shared state with real
// HTTP clients and short delays, an event collector, and a publication
// served and installed as a player's launcher would.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commun/capture_journal.h"
#include "commun/dossier_temp.h"
#include "commun/serveur.h"
#include "installation/maj_jeu.h"
#include "installation/progression.h"
#include "etat/etat.h"
#include "socle/minisign.h"

namespace ls::test {

// Collects the `progression-jeu` events of a run.
class FauxEmetteur {
 public:
  Emetteur fonction();
  std::vector<ProgressionJeu> evenements() const;
  std::vector<std::string> etapes() const;
  // When each event arrived, in the same order.
  std::vector<std::chrono::steady_clock::time_point> instants() const;

 private:
  mutable std::mutex m_;
  std::vector<ProgressionJeu> evenements_;
  std::vector<std::chrono::steady_clock::time_point> instants_;
};

// The text of a manifest listing `fichiers` (path → content) with their real sizes and digests.
std::string manifeste_de(const std::string& build, const std::map<std::string, std::string>& fichiers);

using Traitement = std::function<void(const httplib::Request&, httplib::Response&)>;

// The game server of these tests, over the shared test server.
class ServeurJeu {
 public:
  ServeurJeu();  // started at once; configure under `verrou()` or before the first request
  ~ServeurJeu();

  std::string base() const { return serveur_.url("/v2/"); }
  std::mutex& verrou() { return m_; }

  // What the server offers; all under `verrou()`.
  std::string build_version = "b7";
  std::string build_manifeste = "b7";
  std::map<std::string, std::string> fichiers;  // manifest path → content
  // Replace the default answer of a document; `n` counts its requests from 1.
  std::function<void(int n, httplib::Response&)> version;
  std::function<void(int n, httplib::Response&)> manifeste;
  // Answers a file path (decoded) in place of its content in `fichiers`.
  std::map<std::string, Traitement> speciaux;
  // The text of manifeste.json.minisig for the manifest text served by
  // default; unset: that request gets a 404.
  std::function<std::string(const std::string& manifeste)> signature;

  int nb_version() const;
  int nb_manifeste() const;
  // Waits until the manifest has been asked for `n` times; false if not within `limite`.
  bool attendre_manifestes(int n, std::chrono::milliseconds limite = std::chrono::seconds(5)) const;
  int nb_signature() const;
  std::vector<std::string> cibles_fichiers() const;  // request targets as received
  std::vector<httplib::Request> requetes_documents() const;

 private:
  void repondre(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  int nb_version_ = 0;
  int nb_manifeste_ = 0;
  int nb_signature_ = 0;
  std::vector<std::string> cibles_;
  std::vector<httplib::Request> documents_;
  test::Serveur serveur_;  // last: stopped first, before the state its handler uses
};

// A script of `lignes` distinct lines (about 40 bytes each) drawn from
// `graine`: a game file for the patch tests.
std::string script(size_t lignes, int graine);

// `texte` edited as a new build edits a script: a few lines inserted, most
// of it unchanged, so that its patch is small.
std::string edite(std::string texte);

// The tests' shared state (commun/etat_essai.h) on `serveur` and `racine`
// (its "fichiers" created), with short delays and a short pause between
// attempts.
std::shared_ptr<Etat> nouvel_etat(const std::string& serveur, const fs::path& racine);

// Every path below `dossier` (relative, "/"-separated) with "/" after directories and
// "@" after links, and each regular file's content.
std::map<std::string, std::string> arborescence(const fs::path& dossier);

// Serves the published folder `sortie` below "/v2/" and updates the game
// folder `jeu` from it, with `cle` as the build's publication key.
std::expected<std::string, EchecMajJeu> installer_publication(const fs::path& sortie, const fs::path& jeu,
                                                              std::optional<minisign::ClePublique> cle = std::nullopt);

// The `publier` executable (a shell command line) with `entree` on its
// standard input: its exit status and what it wrote on both streams.
std::pair<int, std::string> executer_publier(const std::string& arguments, std::string_view entree = {});

// A test with a game server, a temporary game root and the shared state on
// them, collecting the update's events and log lines.
class AvecServeurJeu : public ::testing::Test {
 protected:
  ServeurJeu serveur;
  DossierTemp d;
  fs::path racine = d.chemin();
  std::shared_ptr<Etat> etat = nouvel_etat(serveur.base(), racine);
  FauxEmetteur emetteur;
  CaptureJournal journal;

  Resultat<std::string> lancer();
};

}  // namespace ls::test
