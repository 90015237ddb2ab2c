// The diagnostic bridge: in diagnostic mode the start page carries a script
// that posts the page's errors to the route "__journal", which writes them to
// the launcher's log as "[jeu]" lines.
#pragma once

#include <string>
#include <string_view>

#include "etat/coquille.h"

namespace ls::protocole {

// The fixed bridge script element inserted at the top of the start page's head.
std::string_view script_pont();

// Reads the page as lossy UTF-8 and puts the bridge script, then the extra
// script from LS_DIAG_JS (read now, used when set and valid UTF-8), right
// after the first exact "<head>". A page without it comes back unchanged
// apart from the lossy reading.
std::string injecter_pont(std::string_view page);

// Route "__journal": writes the record (lossy UTF-8, as received) as one
// "[jeu] …" line and answers 204 with an empty body.
ReponseJeu journal_jeu(std::string_view corps);

}  // namespace ls::protocole
