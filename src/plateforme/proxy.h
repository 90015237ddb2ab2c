// The desktop's proxy settings, for the launcher's own HTTP clients.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "socle/delais.h"
#include "socle/http.h"

namespace ls::plateforme {

// Looks requests up with GIO's default proxy resolver, the one the web view
// uses (GNOME's org.gnome.system.proxy settings, their PAC script and hosts
// to reach directly; libproxy on other desktops). Lookups run on one thread
// of their own and answer through the callback; a lookup that has not
// answered within `limite` ends the request with a text. An answer is kept
// for `memoire` per scheme, host and port.
http::ResolveurProxy resolveur_proxy_bureau(std::chrono::milliseconds limite = Delais{}.proxy_bureau,
                                            std::chrono::milliseconds memoire = Delais{}.proxy_memoire);

// GIO's answer (proxies in order of preference: "http://h:3128",
// "socks://h:1080", "direct://") in curl's form: the first one curl can use,
// "" for a direct connection. "socks" (any version) becomes SOCKS 5 with
// names resolved by the proxy.
std::string proxy_pour_curl(const std::vector<std::string>& proposes);

}  // namespace ls::plateforme
