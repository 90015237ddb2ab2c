// Minisign public-key files, as the configuration carries them (Base64 of the file).
#include "commun.h"
#include "minisign_commun.h"
#include "socle/minisign.h"

namespace {

using namespace ls;

// The seed signature of the seed message, under its key.
const minisign::Signature& signature_connue() {
  static const auto s = *minisign::lire_signature(ls::fuzz::en_base64(
      "untrusted comment: signature from minisign secret key\n"
      "RUSOBd0Tx6vu8cA1X9wK0plxahPE8QB2hVUXtLd/m7e/vNEv3UEaoS3jMAFJSD3obO3qUphrLtFZgIuVtv/wFyV7C1C/hpRwsQ8=\n"
      "trusted comment: timestamp:1765900000\tfile:long-sillage-launcher-0.2.0.tar.gz\tversion:0.2.0\n"
      "SOuqpIlIyVCslmwDHzOQ4x7grGSRv7997XuvNeofU7jRLSWO6khmE3hPJtE8jel8eea3jnpORY3t5Pwa/BkmBg==\n"));
  return s;
}

}  // namespace

// The input is the key file's text; it is also read as the Base64 text itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto texte = ls::fuzz::texte(octets, taille);
  (void)minisign::lire_cle_publique(texte);
  auto cle = minisign::lire_cle_publique(ls::fuzz::en_base64(texte));
  if (cle && minisign::verifier(*cle, signature_connue(), ls::fuzz::kMessageSemences)) {
    // Only the key that signed verifies.
    auto vraie = minisign::lire_cle_publique(ls::fuzz::en_base64(ls::fuzz::kClePubliqueSemences));
    LS_EXIGER(vraie && vraie->cle == cle->cle && vraie->id == cle->id);
  }
  return 0;
}
