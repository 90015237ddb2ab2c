#include "socle/sha256_voies.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "socle/encodage.h"
#include "socle/sha256.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LS_VOIES_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace ls::sha256_voies {
namespace {

constexpr std::array<uint32_t, 64> kK = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
constexpr std::array<uint32_t, 8> kDepart = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr size_t kVoies = 8;
constexpr size_t kBloc = 64;
// Per lane: reads of 128 KiB are few, and the eight buffers (a megabyte)
// are kept by the thread from one batch to the next.
constexpr size_t kTampon = size_t{128} << 10;

using Etat = std::array<uint32_t, 8>;

uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t lire_be(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// One lane alone: a file's last block or two, and a file left alone at the end.
void compresser1(Etat& h, const uint8_t* p, size_t blocs) {
  for (size_t b = 0; b < blocs; ++b, p += kBloc) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = lire_be(p + 4 * t);
    for (int t = 16; t < 64; ++t) {
      uint32_t s0 = ror(w[t - 15], 7) ^ ror(w[t - 15], 18) ^ (w[t - 15] >> 3);
      uint32_t s1 = ror(w[t - 2], 17) ^ ror(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; ++t) {
      uint32_t t1 = hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + kK[t] + w[t];
      uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = bb;
      bb = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += bb;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

#ifdef LS_VOIES_X86

#define LS_AVX2 __attribute__((target("avx2")))

LS_AVX2 inline __m256i ror8(__m256i x, int n) {
  return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}

// Eight rows of eight 32-bit words become eight columns.
LS_AVX2 inline void transposer(__m256i r[8]) {
  __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// AVX2: rotations from two shifts, each logic function from two or three operations.
#define LS_NOYAU_CIBLE LS_AVX2
#define LS_NOYAU_NOM compresser8_avx2
#define LS_ROR(x, n) ror8(x, n)
#define LS_XOR3(a, b, c) _mm256_xor_si256(_mm256_xor_si256(a, b), c)
#define LS_CHOIX(e, f, g) _mm256_xor_si256(_mm256_and_si256(e, f), _mm256_andnot_si256(e, g))
#define LS_MAJ(a, b, c) _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_or_si256(a, b)))
#include "socle/sha256_voies_noyau.inc"

// AVX-512VL on the same 256-bit registers: one rotation instruction, and one
// three-input logic instruction for each function (its immediate is the
// function's truth table). A third faster than AVX2 on the reference machine
// (1.97 against 1.44 GB/s a core); the Xeons without SHA instructions from
// Skylake to Cascade Lake have it.
#define LS_NOYAU_CIBLE __attribute__((target("avx2,avx512f,avx512vl")))
#define LS_NOYAU_NOM compresser8_avx512vl
#define LS_ROR(x, n) _mm256_ror_epi32(x, n)
#define LS_XOR3(a, b, c) _mm256_ternarylogic_epi32(a, b, c, 0x96)
#define LS_CHOIX(e, f, g) _mm256_ternarylogic_epi32(e, f, g, 0xCA)
#define LS_MAJ(a, b, c) _mm256_ternarylogic_epi32(a, b, c, 0xE8)
#include "socle/sha256_voies_noyau.inc"

bool avec_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// The compiler's check covers the system's side too (the registers' state saved on a switch).
bool avec_avx512vl() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

using Compresser8 = void (*)(Etat* const h[kVoies], const uint8_t* const p[kVoies], size_t blocs);

Compresser8 compression(detail::Noyau noyau) {
  return noyau == detail::Noyau::Avx512vl ? &compresser8_avx512vl : &compresser8_avx2;
}

bool avec_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  const bool materiel = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29));
  return detail::sha_selon_openssl(materiel, std::getenv("OPENSSL_ia32cap"));
}

#endif

struct Voie {
  int fd = -1;
  size_t indice = 0;
  uint64_t lus = 0;
  bool fin = false;
  Etat h{};
  uint8_t* tampon = nullptr;     // kTampon bytes
  size_t debut = 0, taille = 0;  // bytes not hashed yet: tampon[debut, debut + taille)

  size_t blocs() const { return taille / kBloc; }
  const uint8_t* donnees() const { return tampon + debut; }
  void avancer(size_t n) {
    debut += n * kBloc;
    taille -= n * kBloc;
  }
};

// Tops the lane's buffer up; false with `erreur` set when the file cannot be read.
bool remplir(Voie& v, std::string& erreur) {
  if (v.fin || v.taille >= kBloc) return true;
  std::memmove(v.tampon, v.tampon + v.debut, v.taille);
  v.debut = 0;
  while (v.taille < kTampon) {
    ssize_t n = ::read(v.fd, v.tampon + v.taille, kTampon - v.taille);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      erreur = std::strerror(errno);
      return false;
    }
    if (n == 0) {
      v.fin = true;
      break;
    }
    v.taille += static_cast<size_t>(n);
    v.lus += static_cast<uint64_t>(n);
  }
  return true;
}

// The padding and the length, then the digest.
std::string finir(Voie& v) {
  uint8_t dernier[2 * kBloc] = {};
  std::memcpy(dernier, v.donnees(), v.taille);
  dernier[v.taille] = 0x80;
  const size_t blocs = v.taille + 1 + 8 > kBloc ? 2 : 1;
  const uint64_t bits = v.lus * 8;
  for (int i = 0; i < 8; ++i) dernier[blocs * kBloc - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  compresser1(v.h, dernier, blocs);
  uint8_t md[32];
  for (int i = 0; i < 8; ++i) {
    md[4 * i] = static_cast<uint8_t>(v.h[i] >> 24);
    md[4 * i + 1] = static_cast<uint8_t>(v.h[i] >> 16);
    md[4 * i + 2] = static_cast<uint8_t>(v.h[i] >> 8);
    md[4 * i + 3] = static_cast<uint8_t>(v.h[i]);
  }
  return encodage::hex(md, sizeof md);
}

}  // namespace

namespace detail {

bool sha_selon_openssl(bool materiel, const char* reglage) {
  if (!reglage) return materiel;
  const char* second = std::strchr(reglage, ':');
  if (!second) return materiel;
  ++second;
  const bool masque = *second == '~';
  if (masque) ++second;
  const bool bit = (std::strtoull(second, nullptr, 0) >> 29) & 1;
  return masque ? materiel && !bit : materiel && bit;
}

}  // namespace detail

bool utile() {
#ifdef LS_VOIES_X86
  static const bool oui = avec_avx2() && !avec_sha();
  return oui;
#else
  return false;
#endif
}

namespace detail {

std::vector<Noyau> noyaux() {
  std::vector<Noyau> possibles;
#ifdef LS_VOIES_X86
  if (avec_avx2()) possibles.push_back(Noyau::Avx2);
  if (avec_avx2() && avec_avx512vl()) possibles.push_back(Noyau::Avx512vl);
#endif
  return possibles;
}

std::vector<Resultat<std::string>> fichiers_avec(std::span<const std::filesystem::path> chemins,
                                                 std::optional<Noyau> noyau) {
#ifndef LS_VOIES_X86
  noyau.reset();
#endif
  std::vector<Resultat<std::string>> resultats(chemins.size(), Resultat<std::string>(std::string()));
  if (!noyau || chemins.size() < 2) {
    for (size_t i = 0; i < chemins.size(); ++i) resultats[i] = sha256_fichier(chemins[i].string());
    return resultats;
  }
#ifdef LS_VOIES_X86
  const Compresser8 compresser8 = compression(*noyau);
  // Kept by the thread: a pool thread checks batch after batch.
  thread_local std::vector<uint8_t> tampons(kVoies * kTampon);
  std::array<Voie, kVoies> voies;
  for (size_t l = 0; l < kVoies; ++l) voies[l].tampon = tampons.data() + l * kTampon;
  size_t suivant = 0;
  // Gives a free lane the next file that opens.
  auto occuper = [&](Voie& v) {
    while (suivant < chemins.size()) {
      size_t i = suivant++;
      int fd = ::open(chemins[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        resultats[i] = echec(std::strerror(errno));
        continue;
      }
      v.fd = fd;
      v.indice = i;
      v.lus = 0;
      v.fin = false;
      v.h = kDepart;
      v.debut = v.taille = 0;
      return;
    }
  };
  auto liberer = [&](Voie& v) {
    ::close(v.fd);
    v.fd = -1;
    occuper(v);
  };
  for (auto& v : voies) occuper(v);
  // What a free lane reads: as long as any lane's buffer, so that it never reads past its end.
  static const std::vector<uint8_t> vide(kTampon);
  for (;;) {
    // Every busy lane holds a whole block, or has ended and is finished.
    for (auto& v : voies) {
      while (v.fd >= 0) {
        std::string erreur;
        if (!remplir(v, erreur)) {
          resultats[v.indice] = echec(std::move(erreur));
          liberer(v);
        } else if (v.fin && v.taille < kBloc) {
          resultats[v.indice] = finir(v);
          liberer(v);
        } else {
          break;
        }
      }
    }
    size_t actives = 0, blocs = SIZE_MAX;
    for (auto& v : voies) {
      if (v.fd < 0) continue;
      ++actives;
      blocs = std::min(blocs, v.blocs());
    }
    if (actives == 0) break;
    if (actives == 1) {
      // The last file alone: the eight-lane kernel would do seven lanes of nothing.
      for (auto& v : voies) {
        if (v.fd < 0) continue;
        compresser1(v.h, v.donnees(), v.blocs());
        v.avancer(v.blocs());
      }
      continue;
    }
    Etat rebut{};
    Etat* etats[kVoies];
    const uint8_t* donnees[kVoies];
    for (size_t l = 0; l < kVoies; ++l) {
      // A free lane hashes zeros into a state nobody reads.
      const bool libre = voies[l].fd < 0;
      etats[l] = libre ? &rebut : &voies[l].h;
      donnees[l] = libre ? vide.data() : voies[l].donnees();
    }
    compresser8(etats, donnees, blocs);
    for (auto& v : voies) {
      if (v.fd >= 0) v.avancer(blocs);
    }
  }
#endif
  return resultats;
}

}  // namespace detail

std::vector<Resultat<std::string>> fichiers(std::span<const std::filesystem::path> chemins) {
  // The fastest this processor runs, none without AVX2.
  static const std::optional<detail::Noyau> noyau = [] {
    auto possibles = detail::noyaux();
    return possibles.empty() ? std::nullopt : std::optional(possibles.back());
  }();
  return detail::fichiers_avec(chemins, noyau);
}

}  // namespace ls::sha256_voies
