// The download phase of an attempt: every listed file fetched into the
// staging directory, at most eight at a time, each checked against its size
// and digest while it arrives.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installation/comparaison.h"
#include "installation/progression.h"
#include "installation/reception.h"
#include "lib/etat.h"
#include "socle/erreur.h"

namespace ls {

// A verified file: (manifest path, staging path).
using Verifie = std::pair<std::string, std::filesystem::path>;

// Base URL followed by the manifest path, each piece percent-encoded (the
// at sign kept), pieces joined by "/".
std::string url_fichier(const std::string& serveur, std::string_view chemin);

// Starts one download without waiting; `fin` is called exactly once, from
// any thread. `etat` and `cadence` must outlive that call.
void telecharger_fichier(const Etat& etat, const ATelecharger& fichier, const std::filesystem::path& dossier,
                         Cadence& cadence, std::function<void(Resultat<Verifie>)> fin,
                         std::shared_ptr<Tampons> tampons = nullptr);

// Downloads the whole list below root/"telechargement"; every file is tried even after a failure.
// Gives the verified files in their order of finishing, or the first failure
// in that order, once the closing `telechargement` event has been emitted.
// From a command task only (it waits for the downloads).
Resultat<std::vector<Verifie>> telecharger_tout(const Etat& etat, const AFaire& a_faire, const Emetteur& emettre);

}  // namespace ls
