// Shared fixtures of the self-updater tests: scratch directories, key pairs
// and signatures made by the real minisign tool at run time, gzip tar
// archives built in memory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ls::test {

namespace fs = std::filesystem;

// A fresh directory below the system's temporary directory, removed with its content.
class DossierTemp {
 public:
  explicit DossierTemp(std::string_view prefixe = "maj");
  ~DossierTemp();
  DossierTemp(const DossierTemp&) = delete;
  DossierTemp& operator=(const DossierTemp&) = delete;
  const fs::path& chemin() const { return chemin_; }
  fs::path operator/(std::string_view nom) const { return chemin_ / nom; }

 private:
  fs::path chemin_;
};

std::string lire_fichier(const fs::path& chemin);
void ecrire_fichier(const fs::path& chemin, std::string_view contenu);

// Runs a program from its argument list and gives its exit status (-1 when it could not start).
int lancer(const std::vector<std::string>& argv);

std::string en_base64(std::string_view octets);

enum class FormeSignature {
  Condensee,  // "ED": the current minisign default
  Ancienne,   // "Ed": minisign -l
};

// A passwordless minisign key pair in its own directory.
class Cles {
 public:
  Cles();
  // Base64 of the public-key file, as the configuration holds it.
  const std::string& pubkey() const { return pubkey_; }
  // Base64 of the signature file that minisign makes for `contenu`.
  std::string signer(std::string_view contenu, std::string_view commentaire_confiance,
                     FormeSignature forme = FormeSignature::Condensee) const;

 private:
  DossierTemp dossier_{"cles"};
  std::string pubkey_;
};

struct EntreeTar {
  enum class Type { Fichier, Dossier, Lien, LienDur, Fifo };
  std::string chemin;
  Type type = Type::Fichier;
  std::string contenu;  // Fichier
  std::string cible;    // Lien, LienDur
  int mode = 0644;
};

// A gzip-compressed tar (pax) archive holding the entries in this order.
std::string tar_gz(const std::vector<EntreeTar>& entrees);

}  // namespace ls::test
