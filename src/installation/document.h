// Fetching one of the game server's small documents (version.json,
// manifeste.json): shared by their two readers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "etat/etat.h"
#include "socle/erreur.h"

namespace ls {

// "{base}{nom}?t={milliseconds since the epoch}": every request gets its own
// address, so that no cache on the way can answer it.
std::string url_document(const std::string& serveur, std::string_view nom);
// The same with a given query value: a manifest and its signature share one.
std::string url_document(const std::string& serveur, std::string_view nom, long long ms);
// The wall clock in whole milliseconds since the epoch, 0 before it.
long long horodatage();

// Sends the GET through `etat.client` with "Cache-Control: no-cache" and a limit
// of `total` on the whole exchange; gives the body, or the failure text
// (transport, status 400–599, body longer than `taille_max`).
// `ms` is the query value, the current time when absent.
void recevoir_document(const Etat& etat, std::string_view nom, std::chrono::milliseconds total, std::size_t taille_max,
                       std::function<void(Resultat<std::string>)> fin, std::optional<long long> ms = std::nullopt);

}  // namespace ls
