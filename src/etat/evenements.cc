/*
 * Writes the payloads of the two progress events as compact JSON, member order being fixed by the
 * format strings.
 */
#include "etat/evenements.h"

#include <format>

#include "socle/json.h"

namespace ls {

std::string ProgressionLanceur::json() const {
  // Zero is a known total, so only an absent one becomes null.
  return total ? std::format(R"({{"octets":{},"total":{}}})", octets, *total)
               : std::format(R"({{"octets":{},"total":null}})", octets);
}

std::string ProgressionJeu::json() const {
  return std::format(R"({{"etape":{},"fichiersFaits":{},"fichiersTotal":{},"octetsFaits":{},"octetsTotal":{}}})",
                     json::litteral(etape), fichiersFaits, fichiersTotal, octetsFaits, octetsTotal);
}

}  // namespace ls
