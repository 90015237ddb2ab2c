// SHA-256 of several files side by side, one file per 32-bit lane of the
// processor's vector registers (eight with AVX2).
//
// One file's digest cannot be split: each block depends on the one before.
// Where the processor has SHA instructions, OpenSSL hashes one file faster
// than eight lanes do (1.7 GB/s a core on the reference machine). Where it
// has none (Intel before Ice Lake, for one), OpenSSL runs at 0.3 to 0.6 GB/s
// a core, and eight files side by side go about 2.5 times as fast: hashing is
// most of a repair check and of a first install there.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "socle/erreur.h"

namespace ls::sha256_voies {

// Whether `fichiers` beats OpenSSL file by file on this processor: AVX2 and
// no SHA instructions, as OpenSSL sees them (`OPENSSL_ia32cap` honoured, so
// that a machine told to hide them is hashed as one without them). Decided once.
bool utile();

// The digests of whole files, 64 lowercase hexadecimal characters each, in
// the order given; a file that cannot be read gets its error. Hashed eight
// at a time side by side where the processor has AVX2, whatever `utile`
// says; one by one through OpenSSL elsewhere.
std::vector<Resultat<std::string>> fichiers(std::span<const std::filesystem::path> chemins);

namespace detail {
// The lanes' kernels this processor runs, slowest first: AVX2, then AVX-512VL
// (the same eight lanes, fewer instructions).
enum class Noyau { Avx2, Avx512vl };
std::vector<Noyau> noyaux();
// `fichiers` with the given kernel, or through OpenSSL one by one without one.
std::vector<Resultat<std::string>> fichiers_avec(std::span<const std::filesystem::path> chemins,
                                                 std::optional<Noyau> noyau);

// Whether OpenSSL uses the SHA extensions: `materiel`, the processor's CPUID
// bit, unless `reglage` (OPENSSL_ia32cap, null when unset) hides or drops it
// through its second word ("…:~0x20000000" hides; "…:0x…" replaces).
bool sha_selon_openssl(bool materiel, const char* reglage);
}  // namespace detail

}  // namespace ls::sha256_voies
