// The URL reader of the feed's and archives' addresses.
#include "commun.h"
#include "maj/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, size_t taille) {
  auto url = ls::maj::lire_url(ls::fuzz::texte(octets, taille));
  if (!url) return 0;
  LS_EXIGER(url->texte.starts_with(url->schema + ":"));
  for (char c : url->schema) LS_EXIGER(!(c >= 'A' && c <= 'Z'));
  // The normal form holds no raw space, control or non-ASCII byte, and reading it again changes nothing.
  for (char c : url->texte) LS_EXIGER(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
  auto relue = ls::maj::lire_url(url->texte);
  LS_EXIGER(relue && relue->texte == url->texte && relue->schema == url->schema);
  return 0;
}
