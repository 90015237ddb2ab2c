// The feed's release document (latest.json).
#include "commun.h"
#include "socle/json.h"
#include "maj/publication_lanceur.h"
#include "maj/url.h"

// Parses the input as JSON, then as a release document, and checks what a successful read
// promises; input refused at either step ends the run quietly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  using namespace ls::maj;
  auto document = ls::json::analyser(ls::fuzz::texte(octets, taille));
  if (!document) return 0;
  auto p = lire_publication(*document);
  if (!p) return 0;
  auto version = lire_semver(p->version.texte());
  LS_EXIGER(version && *version == p->version);
  // Without platforms, the document itself must carry both url and signature.
  if (!p->platforms) LS_EXIGER(p->url && p->signature);
  // True when reading the address again leaves its text unchanged.
  auto normale = [](const std::string& texte) {
    auto relue = lire_url(texte);
    return relue && relue->texte == texte;
  };
  if (p->url) LS_EXIGER(normale(*p->url));
  if (p->platforms) {
    for (const auto& [cle, entree] : *p->platforms) {
      LS_EXIGER(normale(entree.url));
      LS_EXIGER(p->plateforme(cle) != nullptr);
    }
  }
  return 0;
}
