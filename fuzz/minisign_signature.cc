// Minisign signature files, as the release document carries them (Base64 of the file).
#include "commun.h"
#include "minisign_commun.h"
#include "socle/minisign.h"

// The input is the signature file's text; it is also read as the Base64 text itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  using namespace ls;
  static const auto cle = *minisign::lire_cle_publique(ls::fuzz::en_base64(ls::fuzz::kClePubliqueSemences));
  auto texte = ls::fuzz::texte(octets, taille);
  (void)minisign::lire_signature(texte);
  auto signature = minisign::lire_signature(ls::fuzz::en_base64(texte));
  if (!signature) return 0;
  auto message = minisign::verifier(cle, *signature, ls::fuzz::kMessageSemences);
  // Any change to the message must break the signature.
  LS_EXIGER(!message || !minisign::verifier(cle, *signature, "Le Long Sillage 0.2.1\n"));
  return 0;
}
