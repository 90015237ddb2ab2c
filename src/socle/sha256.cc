/*
 * Computes SHA-256 digests in hexadecimal, of bytes or of a whole file, through an OpenSSL context
 * that is fed piece by piece and restarted after each result.
 */
#include "socle/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "socle/encodage.h"

namespace ls {

struct Sha256::Contexte {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Contexte() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : e_(std::make_unique<Contexte>()) { EVP_DigestInit_ex(e_->ctx, EVP_sha256(), nullptr); }
// Defaulted here because unique_ptr needs the complete Contexte to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::ajouter(std::string_view octets) { EVP_DigestUpdate(e_->ctx, octets.data(), octets.size()); }

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(e_->ctx, md, &n);
  // A finalised context takes no more data until it is initialised again.
  EVP_DigestInit_ex(e_->ctx, EVP_sha256(), nullptr);
  return encodage::hex(md, n);
}

std::string Sha256::de(std::string_view octets) {
  Sha256 h;
  h.ajouter(octets);
  return h.hex();
}

Resultat<std::string> sha256_fichier(const std::string& chemin) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return echec(std::strerror(errno));
  Sha256 h;
  std::vector<char> bloc(65536);
  for (;;) {
    ssize_t n = ::read(fd, bloc.data(), bloc.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return echec(std::strerror(e));
    }
    if (n == 0) break;
    // A read may return fewer bytes than the block holds, so only the n received are hashed.
    h.ajouter(std::string_view(bloc.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return h.hex();
}

}  // namespace ls
