// A scratch folder of a test and the whole-file reads and writes the tests
// do in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ls::test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder (mkdtemp), removed
// with everything in it when the object goes.
class DossierTemp {
 public:
  explicit DossierTemp(std::string_view prefixe = "ls-essai");
  ~DossierTemp();
  DossierTemp(const DossierTemp&) = delete;
  DossierTemp& operator=(const DossierTemp&) = delete;
  const fs::path& chemin() const { return chemin_; }
  fs::path operator/(std::string_view nom) const { return chemin_ / nom; }

 private:
  fs::path chemin_;
};

// The whole content, or "" when the file cannot be read.
std::string lire_fichier(const fs::path& chemin);
// Replaces the file's content, creating its parent folders.
void ecrire_fichier(const fs::path& chemin, std::string_view contenu);

}  // namespace ls::test
