/*
 * Makes and removes a test's scratch folder, and reads or writes whole files in binary so that
 * bytes pass unchanged.
 */
#include "commun/dossier_temp.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ls::test {

DossierTemp::DossierTemp(std::string_view prefixe) {
  // mkdtemp writes the chosen name over the X's, so the template is a string of our own.
  std::string modele = (fs::temp_directory_path() / (std::string(prefixe) + "-XXXXXX")).string();
  if (!::mkdtemp(modele.data())) throw std::runtime_error("mkdtemp " + modele);
  chemin_ = modele;
}

DossierTemp::~DossierTemp() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(chemin_, ec);
}

std::string lire_fichier(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

void ecrire_fichier(const fs::path& chemin, std::string_view contenu) {
  if (chemin.has_parent_path()) fs::create_directories(chemin.parent_path());
  std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
  f.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
}

}  // namespace ls::test
