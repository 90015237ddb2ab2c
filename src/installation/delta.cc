#include "installation/delta.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: the window is read before any decoding
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <format>
#include <memory>
#include <vector>

#include "plateforme/memoire.h"
#include "socle/disque.h"
#include "socle/sha256.h"

namespace ls::delta {
namespace {

namespace fs = std::filesystem;

struct LibererC {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct LibererD {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
struct LibererTampon {
  void operator()(char* p) const { plateforme::liberer_tampon(p); }
};

// The decoder's window comes from the same large buffers as the base.
const ZSTD_customMem kMemoire = {
    [](void*, size_t taille) { return plateforme::allouer_tampon(taille); },
    [](void*, void* adresse) { plateforme::liberer_tampon(adresse); },
    nullptr,
};

struct Descripteur {
  int fd = -1;
  ~Descripteur() {
    if (fd >= 0) ::close(fd);
  }
};

std::string texte_zstd(size_t code) { return ZSTD_getErrorName(code); }

// The base's bytes, read into memory rather than mapped: a file shortened
// while mapped would end the process on a bus error.
struct Base {
  std::unique_ptr<char, LibererTampon> octets;  // not zero-filled first: a pass over the memory saved
  size_t taille = 0;
  std::string_view vue() const { return {octets.get(), taille}; }
};

// Reads the whole base, hashing it as it comes, when it is a regular file of at most kFenetreMax bytes.
Resultat<Base> lire_base(const fs::path& chemin, std::string_view sha256) {
  Descripteur d{::open(chemin.c_str(), O_RDONLY | O_CLOEXEC)};
  if (d.fd < 0) return echec(std::format("version installée illisible : {}", std::strerror(errno)));
  struct stat etat {};
  if (::fstat(d.fd, &etat) != 0 || !S_ISREG(etat.st_mode)) return echec("version installée illisible");
  if (static_cast<uint64_t>(etat.st_size) > kFenetreMax) return echec("version installée trop grande pour un delta");
  Base base;
  // One byte more than its size, only to see that it grew meanwhile.
  const size_t capacite = static_cast<size_t>(etat.st_size) + 1;
  base.octets.reset(static_cast<char*>(plateforme::allouer_tampon(capacite)));
  if (!base.octets) return echec("mémoire insuffisante pour la version installée");
  Sha256 empreinte;
  for (;;) {
    if (base.taille == capacite) return echec("version installée changée");
    ssize_t n =
        ::read(d.fd, base.octets.get() + base.taille, std::min<size_t>(capacite - base.taille, size_t{1} << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return echec(std::format("version installée illisible : {}", std::strerror(errno)));
    if (n == 0) break;
    // Hashed while the piece is still in the processor's cache.
    empreinte.ajouter(std::string_view(base.octets.get() + base.taille, static_cast<size_t>(n)));
    base.taille += static_cast<size_t>(n);
  }
  if (empreinte.hex() != sha256) return echec("version installée changée");
  return base;
}

}  // namespace

uint64_t fenetre_permise(uint64_t taille_base, uint64_t taille_cible) {
  uint64_t plus_grande = std::min(std::max(taille_base, taille_cible), kFenetreMax);
  return std::clamp(std::bit_ceil(plus_grande), kFenetreMin, kFenetreMax);
}

Resultat<std::string> creer(std::string_view base, std::string_view cible, int niveau) {
  if (base.size() > kFenetreMax || cible.size() > kFenetreMax) return echec("fichier trop grand pour un delta");
  std::unique_ptr<ZSTD_CCtx, LibererC> c(ZSTD_createCCtx());
  if (!c) return echec("mémoire insuffisante pour zstd");
  // As zstd --patch-from: a window that spans the whole older version, so
  // that every part of it can be referred to, and long-distance matching to
  // find those references in a large file.
  uint64_t plus_grande = std::max<uint64_t>({base.size(), cible.size(), 1});
  int fenetre = std::max<int>(ZSTD_WINDOWLOG_MIN, std::bit_width(std::bit_ceil(plus_grande)) - 1);
  auto regler = [&](ZSTD_cParameter p, int v) -> Resultat<void> {
    size_t r = ZSTD_CCtx_setParameter(c.get(), p, v);
    if (ZSTD_isError(r)) return echec(std::format("réglage zstd refusé : {}", texte_zstd(r)));
    return {};
  };
  LS_VERIFIER(regler(ZSTD_c_compressionLevel, niveau));
  LS_VERIFIER(regler(ZSTD_c_windowLog, fenetre));
  LS_VERIFIER(regler(ZSTD_c_enableLongDistanceMatching, 1));
  LS_VERIFIER(regler(ZSTD_c_contentSizeFlag, 1));
  LS_VERIFIER(regler(ZSTD_c_checksumFlag, 0));  // the manifest's SHA-256 is the check
  size_t r = ZSTD_CCtx_refPrefix(c.get(), base.data(), base.size());
  if (ZSTD_isError(r)) return echec(std::format("préfixe zstd refusé : {}", texte_zstd(r)));
  std::string sortie(ZSTD_compressBound(cible.size()), '\0');
  r = ZSTD_compress2(c.get(), sortie.data(), sortie.size(), cible.data(), cible.size());
  if (ZSTD_isError(r)) return echec(std::format("compression zstd impossible : {}", texte_zstd(r)));
  sortie.resize(r);
  return sortie;
}

Resultat<void> decoder(std::string_view base, const Lire& lire, const Ecrire& ecrire, uint64_t taille_cible) {
  const uint64_t permise = fenetre_permise(base.size(), taille_cible);
  std::vector<char> entree(ZSTD_DStreamInSize());
  ZSTD_inBuffer in{entree.data(), 0, 0};
  bool fin_entree = false;
  auto remplir = [&]() -> Resultat<void> {
    LS_ESSAYER(n, lire(entree.data(), entree.size()));
    if (n == 0) fin_entree = true;
    in = {entree.data(), n, 0};
    return {};
  };

  // The header first, whole, so that the window is known before any memory is given to it.
  size_t en_tete = 0;
  ZSTD_frameHeader fh{};
  for (;;) {
    size_t manque = ZSTD_getFrameHeader(&fh, entree.data(), en_tete);
    if (ZSTD_isError(manque)) return echec(std::format("delta illisible : {}", texte_zstd(manque)));
    if (manque == 0) break;
    if (manque > entree.size()) return echec("delta illisible");
    LS_ESSAYER(n, lire(entree.data() + en_tete, manque - en_tete));
    if (n == 0) return echec("delta tronqué");
    en_tete += n;
  }
  if (fh.frameType != ZSTD_frame) return echec("delta illisible : pas une trame zstd");
  if (fh.windowSize > permise) {
    return echec(std::format("fenêtre du delta trop grande ({} octets, au plus {})", fh.windowSize, permise));
  }
  if (fh.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && fh.frameContentSize != taille_cible) {
    return echec(std::format("le delta annonce {} octets au lieu de {}", fh.frameContentSize, taille_cible));
  }
  in = {entree.data(), en_tete, 0};

  std::unique_ptr<ZSTD_DCtx, LibererD> d(ZSTD_createDCtx_advanced(kMemoire));
  if (!d) return echec("mémoire insuffisante pour zstd");
  // A second guard beside the header check: the decoder itself refuses more.
  size_t r = ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, std::bit_width(permise) - 1);
  if (!ZSTD_isError(r)) r = ZSTD_DCtx_refPrefix(d.get(), base.data(), base.size());
  if (ZSTD_isError(r)) return echec(std::format("décodeur zstd refusé : {}", texte_zstd(r)));

  std::vector<char> sortie(ZSTD_DStreamOutSize());
  uint64_t reste = taille_cible;
  for (;;) {
    if (in.pos == in.size && !fin_entree) LS_VERIFIER(remplir());
    // Room for one byte past the expected end, only to see that there is one.
    ZSTD_outBuffer out{sortie.data(), static_cast<size_t>(std::min<uint64_t>(sortie.size(), reste + 1)), 0};
    size_t suite = ZSTD_decompressStream(d.get(), &out, &in);
    if (ZSTD_isError(suite)) return echec(std::format("delta abîmé : {}", texte_zstd(suite)));
    if (out.pos > reste) return echec(std::format("le delta donne plus de {} octets", taille_cible));
    if (out.pos > 0) LS_VERIFIER(ecrire(std::string_view(sortie.data(), out.pos)));
    reste -= out.pos;
    if (suite == 0) break;  // the frame is complete
    if (fin_entree && in.pos == in.size && out.pos < out.size) return echec("delta tronqué");
  }
  if (in.pos == in.size && !fin_entree) LS_VERIFIER(remplir());
  if (in.pos < in.size) return echec("données après la fin du delta");
  if (reste != 0)
    return echec(std::format("le delta donne {} octets au lieu de {}", taille_cible - reste, taille_cible));
  return {};
}

Resultat<void> appliquer(const Reconstruction& a) {
  auto resultat = [&]() -> Resultat<void> {
    LS_ESSAYER(base, lire_base(a.base, a.sha256_base));
    Descripteur patch{::open(a.patch.c_str(), O_RDONLY | O_CLOEXEC)};
    if (patch.fd < 0) return echec(std::format("delta illisible : {}", std::strerror(errno)));
    std::error_code ec;
    // A patch staged where its output goes stays readable through its
    // descriptor once its name is gone; the output is then a new file, not
    // the patch truncated.
    if (a.patch == a.sortie) fs::remove(a.sortie, ec);
    if (a.sortie.has_parent_path()) fs::create_directories(a.sortie.parent_path(), ec);
    if (ec) return echec(texte_disque(ec, a.sortie.parent_path()));
    Descripteur sortie{::open(a.sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (sortie.fd < 0)
      return echec(texte_disque(std::error_code(errno, std::system_category()), a.sortie.parent_path()));

    Sha256 empreinte;
    auto lire = [&](char* tampon, size_t taille) -> Resultat<size_t> {
      for (;;) {
        ssize_t n = ::read(patch.fd, tampon, taille);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return echec(std::format("delta illisible : {}", std::strerror(errno)));
        return static_cast<size_t>(n);
      }
    };
    auto ecrire = [&](std::string_view morceau) -> Resultat<void> {
      empreinte.ajouter(morceau);
      while (!morceau.empty()) {
        ssize_t n = ::write(sortie.fd, morceau.data(), morceau.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return echec(texte_disque(std::error_code(errno, std::system_category()), a.sortie.parent_path()));
        morceau.remove_prefix(static_cast<size_t>(n));
      }
      return {};
    };
    LS_VERIFIER(decoder(base.vue(), lire, ecrire, a.taille));
    int ferme = ::close(std::exchange(sortie.fd, -1));
    if (ferme != 0) return echec(texte_disque(std::error_code(errno, std::system_category()), a.sortie.parent_path()));
    if (empreinte.hex() != a.sha256) return echec("le delta ne redonne pas le fichier attendu");
    return {};
  }();
  if (!resultat) {
    std::error_code ec;
    fs::remove(a.sortie, ec);
  }
  return resultat;
}

}  // namespace ls::delta
