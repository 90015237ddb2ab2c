// Shared pieces of the `jeu` scheme tests: a shared state with real HTTP
// clients and short delays, a game root in a temporary directory, a
// synchronous way to call the asynchronous handler, and log capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "etat/coquille.h"
#include "etat/etat.h"
#include "protocole/servir_jeu.h"
#include "socle/journal.h"

namespace ls::test {

using protocole::ContexteJeu;
using protocole::servir_jeu;

using namespace std::chrono_literals;

enum class Diag { Non, Oui };

// Short limits: no test waits for a real default.
inline Delais delais_courts() {
  Delais d;
  d.connexion = 2s;
  d.silence = 5s;
  d.relais_total = 5s;
  d.lire_version = 3s;
  d.verification_build = 3s;
  return d;
}

inline std::shared_ptr<http::Client> client(http::Reglages r, const Delais& d) {
  r.connexion = d.connexion;
  r.inactivite_pool = d.inactivite_pool;
  r.keepalive = d.keepalive;
  auto c = http::Client::creer(std::move(r));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return c ? *c : nullptr;
}

// A game root in a fresh temporary directory, removed with the object.
class Racine {
 public:
  Racine() {
    static std::atomic<int> compteur = 0;
    chemin_ = std::filesystem::temp_directory_path() /
              ("ls-protocole-" + std::to_string(::getpid()) + "-" + std::to_string(compteur++));
    std::filesystem::create_directories(chemin_ / "fichiers");
  }
  ~Racine() {
    std::error_code ec;
    std::filesystem::remove_all(chemin_, ec);
  }
  const std::filesystem::path& chemin() const { return chemin_; }
  // Writes a file below "fichiers", creating its directories.
  void ecrire(const std::string& relatif, const std::string& contenu) const;

 private:
  std::filesystem::path chemin_;
};

std::shared_ptr<Etat> creer_etat(const std::string& serveur, const std::filesystem::path& dossier, Diag diag,
                                 Delais delais = delais_courts());

// Calls servir_jeu and waits for its answer. Fails the test when the
// handler answers more than once (checked again when the object goes away,
// after late callbacks had their chance) or not within `limite`.
class Appel {
 public:
  ReponseJeu servir(RequeteJeu requete, ContexteJeu contexte, std::chrono::seconds limite = 20s);
  ~Appel();

 private:
  struct Partage {
    std::atomic<int> appels = 0;
    std::promise<ReponseJeu> promesse;
  };
  std::vector<std::shared_ptr<Partage>> partages_;
};

// Captures every log line while alive.
class Capture {
 public:
  Capture() {
    journal::capturer([this](std::string_view t) {
      std::lock_guard g(m_);
      lignes_.emplace_back(t);
    });
  }
  ~Capture() { journal::capturer({}); }
  std::vector<std::string> lignes() const {
    std::lock_guard g(m_);
    return lignes_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lignes_;
};

RequeteJeu requete(std::string uri, std::string methode = "GET", http::Entetes entetes = {}, std::string corps = {});

// Value of the only header of that name, or "<absent>" / "<plusieurs>".
std::string entete(const ReponseJeu& r, std::string_view nom);

}  // namespace ls::test
