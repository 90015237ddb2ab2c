// The self-updater's settings section.
#include "commun.h"
#include "socle/json.h"
#include "socle/minisign.h"
#include "maj/reglages.h"

// Reads the input as JSON, then as settings, and checks that accepted ones hold a readable public
// key.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  using namespace ls;
  using namespace ls::maj;
  auto section = ls::json::analyser(ls::fuzz::texte(octets, taille));
  if (!section) return 0;
  auto r = lire_reglages(*section);
  if (!r) return 0;
  LS_EXIGER(minisign::lire_cle_publique(r->pubkey));
  // Only this flag lets an endpoint use a scheme other than https.
  if (!r->dangerousInsecureTransportProtocol) {
    for (const auto& url : r->endpoints) LS_EXIGER(url.schema == "https");
  }
  return 0;
}
