// Incremental SHA-256 over OpenSSL's EVP, which uses the processor's SHA
// instructions where they exist (several times faster than a portable loop).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "socle/erreur.h"

namespace ls {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void ajouter(std::string_view octets);
  // 64 lowercase hexadecimal characters; the object is reset afterwards.
  std::string hex();

  static std::string de(std::string_view octets);

 private:
  struct Contexte;
  std::unique_ptr<Contexte> e_;
};

// Digest of a whole file, read in blocks of 65,536 bytes.
Resultat<std::string> sha256_fichier(const std::string& chemin);

}  // namespace ls
