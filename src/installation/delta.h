// Binary patches between two versions of a game file: a zstd frame
// compressed with the older version as its prefix ("patch-from"), so that
// an edit of a few lines in a large script costs a few hundred bytes.
//
// The launcher applies a patch only after its own size and digest were
// checked, decodes it against the installed version held in memory, and
// writes the output while hashing it; the output's size and digest, those
// of the manifest, decide. Memory is bounded before anything is decoded:
// the frame's window (what the decoder keeps of the output) may not exceed
// the larger of the two versions rounded up to a power of two, nor a fixed
// ceiling; and the installed version is read only up to that ceiling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "socle/erreur.h"

namespace ls::delta {

// Below this, a window is always accepted: what any zstd decoder accepts by default.
inline constexpr uint64_t kFenetreMin = uint64_t{1} << 27;
// No patch for a version larger than this, on either side: the decoder
// holds the older version and up to a window of the newer one in memory.
inline constexpr uint64_t kFenetreMax = uint64_t{1} << 30;

// The largest window a patch from a `taille_base` file to a `taille_cible`
// file may ask for: their larger size rounded up to a power of two, at least
// kFenetreMin, at most kFenetreMax.
uint64_t fenetre_permise(uint64_t taille_base, uint64_t taille_cible);

// Studio side: the patch from `base` to `cible`, with the window and the
// long-distance matching that zstd's --patch-from uses, and the size of
// `cible` in the frame's header. Fails when either is larger than kFenetreMax.
Resultat<std::string> creer(std::string_view base, std::string_view cible, int niveau = 3);

// The patch's bytes, piece by piece: fills up to `taille` bytes at `tampon`
// and gives how many, 0 at the end.
using Lire = std::function<Resultat<size_t>(char* tampon, size_t taille)>;
// The output, piece by piece, in order.
using Ecrire = std::function<Resultat<void>(std::string_view morceau)>;

// Decodes one patch frame against `base`, giving exactly `taille_cible`
// bytes to `ecrire`, never more: fails on a frame that asks for a larger
// window than fenetre_permise, announces another size, ends early, goes on
// past its end, or is not one zstd frame. The digest is the caller's.
Resultat<void> decoder(std::string_view base, const Lire& lire, const Ecrire& ecrire, uint64_t taille_cible);

// One file rebuilt by appliquer(): the installed version, the patch, where the
// result goes and what it must be.
struct Reconstruction {
  std::filesystem::path base;    // the installed version
  std::string sha256_base;       // what it must hash to
  std::filesystem::path patch;   // the downloaded patch, already checked
  std::filesystem::path sortie;  // the staging file, created with its folders; may be `patch` itself
  uint64_t taille = 0;           // the new version's size and digest
  std::string sha256;
};

// Rebuilds the new version into `sortie`: reads and hashes the base (which
// must be a regular file of at most kFenetreMax bytes and hash to
// `sha256_base`), decodes the patch against it, writes and hashes the output
// and compares it with `taille` and `sha256`. Any failure removes `sortie`
// and gives a French text saying why, for the caller's log before it fetches
// the whole file. Blocking: from the pool for blocking work.
Resultat<void> appliquer(const Reconstruction& reconstruction);

}  // namespace ls::delta
