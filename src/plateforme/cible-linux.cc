/*
 * Supplies the system name that Linux builds give the feed.
 */
#include "plateforme/cible.h"

namespace ls::plateforme {

std::string_view systeme_cible() { return "linux"; }

}  // namespace ls::plateforme
