// The minisign formats (public-key file, signature file) and their Ed25519
// checks, over libsodium. Every failure text here is one of those the
// launcher reports for a refused update.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "socle/erreur.h"

namespace ls::minisign {

inline constexpr std::string_view kEncodageInvalide = "Invalid encoding in minisign data";
inline constexpr std::string_view kAutreCle = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kAlgorithmeInattendu = "Unexpected signature algorithm";
inline constexpr std::string_view kAlgorithmeInconnu =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kVerificationEchouee = "The signature verification failed";

struct ClePublique {
  std::array<unsigned char, 2> algorithme{};  // "Ed"
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> cle{};
};

enum class Condense {
  Aucun,    // "Ed": the signature covers the message itself (older minisign)
  Blake2b,  // "ED": it covers the BLAKE2b-512 digest of the message
};

struct Signature {
  Condense condense = Condense::Blake2b;
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 64> signature{};
  std::string commentaire;  // the trusted comment, without its "trusted comment: " prefix
  std::array<unsigned char, 64> globale{};
};

// Standard Base64 with padding; the failure names the first bad character.
Resultat<std::string> base64(std::string_view texte);

// `base64_texte` decoded into the text of a public-key file (a comment line,
// then the key line), then read.
Resultat<ClePublique> lire_cle_publique(std::string_view base64_texte);

// `base64_texte` decoded into the text of a signature file (untrusted
// comment, signature line, "trusted comment: …", global signature), then read.
Resultat<Signature> lire_signature(std::string_view base64_texte);

// The text of a signature file as minisign writes it (a `.minisig` file), read.
Resultat<Signature> analyser_signature(std::string_view texte);

// Checks the key identifier, the algorithms, the signature over `message`
// and the global signature over the signature bytes and the trusted comment.
Resultat<void> verifier(const ClePublique& cle, const Signature& signature, std::string_view message);

}  // namespace ls::minisign
