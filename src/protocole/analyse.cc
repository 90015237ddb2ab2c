#include "protocole/analyse.h"

#include "socle/encodage.h"

namespace ls::protocole {

namespace {

bool lettre(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of "scheme:" at the start of the address, or 0 when there is none.
size_t longueur_schema(std::string_view uri) {
  if (uri.empty() || !lettre(uri[0])) return 0;
  for (size_t i = 1; i < uri.size(); ++i) {
    char c = uri[i];
    if (c == ':') return i + 1;
    bool permis = lettre(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!permis) return 0;
  }
  return 0;
}

}  // namespace

Adresse analyser_adresse(std::string_view uri) {
  // The fragment never reaches the server side, but a shell may hand it over.
  uri = uri.substr(0, uri.find('#'));

  uri.remove_prefix(longueur_schema(uri));
  if (uri.starts_with("//")) {
    // Authority: up to the path or the query.
    size_t fin = uri.find_first_of("/?", 2);
    uri.remove_prefix(fin == std::string_view::npos ? uri.size() : fin);
  }

  Adresse a;
  size_t question = uri.find('?');
  std::string_view chemin = uri.substr(0, question);
  if (question != std::string_view::npos) a.suffixe_requete = std::string(uri.substr(question));

  a.chemin_brut = chemin.empty() ? "/" : std::string(chemin);
  a.chemin_decode = encodage::utf8_lossy(encodage::depourcent(a.chemin_brut));
  size_t debut = a.chemin_decode.find_first_not_of('/');
  a.cle = debut == std::string::npos ? std::string() : a.chemin_decode.substr(debut);
  return a;
}

}  // namespace ls::protocole
