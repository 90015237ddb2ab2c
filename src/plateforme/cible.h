// This build's operating system, as the self-update feed names it.
#pragma once

#include <string_view>

namespace ls::plateforme {

// "linux": the first part of the feed's platform keys ("linux-x86_64-app")
// and the value of its URL variable {{target}}.
std::string_view systeme_cible();

}  // namespace ls::plateforme
