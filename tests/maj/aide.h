// The self-updater tests' release archives: gzip tar archives built in
// memory, entry by entry, with the types and modes a test asks for.
#pragma once

#include <string>
#include <vector>

namespace ls::test {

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
