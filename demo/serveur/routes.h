// The demo game server: a published game below "/v2/", the game's score
// board below "/v2/api/" and, when given, the launcher's update feed below
// "/v2/launcher/".
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "scores.h"

namespace ls::demo {

struct OptionsServeur {
  std::filesystem::path dossier;                 // output of the publishing tool
  std::optional<std::filesystem::path> lanceur;  // launcher feed and archives
  std::chrono::milliseconds retard{0};           // before every file answer
};

// Files are read anew for every request, so a build published while the
// server runs is offered at once. `tableau` must outlive the server.
void installer_routes(httplib::Server& srv, const OptionsServeur& options, TableauScores& tableau);

}  // namespace ls::demo
