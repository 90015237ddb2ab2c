// Downloading the offered launcher archive into memory and checking it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "socle/erreur.h"
#include "maj/actualiseur.h"

namespace ls::maj {

// Called once per received piece, before it is kept: its length and the
// expected total (none when the server announced no usable size).
using RappelMorceau = std::function<void(uint64_t longueur, std::optional<uint64_t> total)>;
// Called once when the body has ended, before the signature check.
using RappelFin = std::function<void()>;

// Downloads the archive of `maj` and checks its signature against the
// configured key. Nothing touches the disk: the bytes are given back only
// once verified, for the installation to unpack.
Resultat<std::string> telecharger_mise_a_jour(const MiseAJour& maj, const RappelMorceau& morceau, const RappelFin& fin);

// The expected total from a Content-Length value: visible ASCII (and tabs)
// only, read entirely as an unsigned 64-bit decimal with an optional "+".
std::optional<uint64_t> taille_annoncee(std::optional<std::string_view> content_length);

}  // namespace ls::maj
