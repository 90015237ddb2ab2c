// Shared pieces of the `jeu` scheme tests: a game root in a temporary folder, a
// synchronous way to call the asynchronous handler.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commun/capture_journal.h"
#include "commun/dossier_temp.h"
#include "commun/etat_essai.h"
#include "etat/coquille.h"
#include "etat/etat.h"
#include "protocole/servir_jeu.h"
#include "socle/journal.h"

namespace ls::test {

using protocole::ContexteJeu;
using protocole::servir_jeu;

using namespace std::chrono_literals;

// A game root in a fresh temporary folder, removed with the object.
class Racine {
 public:
  Racine() { std::filesystem::create_directories(dossier_ / "fichiers"); }
  const std::filesystem::path& chemin() const { return dossier_.chemin(); }
  // Writes a file below "fichiers", creating its folders.
  void ecrire(const std::string& relatif, const std::string& contenu) const;

 private:
  DossierTemp dossier_{"ls-protocole"};
};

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

RequeteJeu requete(std::string uri, std::string methode = "GET", http::Entetes entetes = {}, std::string corps = {});

// Value of the only header of that name, or "<absent>" / "<plusieurs>".
std::string entete(const ReponseJeu& r, std::string_view nom);

}  // namespace ls::test
