/*
 * Answers a page request from a table of Brotli-compressed files held in memory. `servir_actif`
 * finds the entry, decompresses it whole and derives the type from the entry's own path. Lookup is
 * forgiving, falling back to the index page, while decompression is strict and turns truncated or
 * surplus data into an error.
 */
#include "socle/actifs.h"

#include <brotli/decode.h>

#include <array>
#include <format>
#include <memory>

namespace ls {

namespace {

// Exact, case-sensitive comparison; the pointer returned points into the caller's table.
const Actif* chercher(std::span<const Actif> actifs, std::string_view chemin) {
  for (const auto& a : actifs) {
    if (a.chemin == chemin) return &a;
  }
  return nullptr;
}

struct Type {
  std::string_view extension;
  std::string_view type;
};

// The page's files are of these kinds only; WebKit needs the type to treat a
// custom-scheme answer as a document, a script or a font.
constexpr std::array kTypes{
    Type{".html", "text/html"}, Type{".js", "text/javascript"}, Type{".png", "image/png"},
    Type{".ttf", "font/ttf"},   Type{".txt", "text/plain"},
};

}  // namespace

const Actif* trouver_actif(std::span<const Actif> actifs, std::string_view chemin) {
  chemin = chemin.substr(0, chemin.find_first_of("?#"));
  std::string cle;
  if (chemin.empty() || chemin == "/") {
    cle = "/index.html";
  } else {
    if (chemin.front() != '/') cle = "/";
    cle += chemin;
  }
  // The order sets the priority. "aide?x=1" has become "/aide" by now, so "/aide" is tried, then
  // "/aide.html", then "/aide/index.html".
  for (const char* suffixe : {"", ".html", "/index.html"}) {
    if (const Actif* a = chercher(actifs, cle + suffixe)) return a;
  }
  return chercher(actifs, "/index.html");
}

std::string_view type_actif(std::string_view chemin) {
  for (const auto& t : kTypes) {
    if (chemin.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

Resultat<std::string> decompresser_brotli(std::string_view compresse) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> etat(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!etat) return echec("décompression Brotli impossible : mémoire insuffisante");

  std::string sortie;
  size_t reste_entree = compresse.size();
  auto* entree = reinterpret_cast<const uint8_t*>(compresse.data());
  std::array<uint8_t, 64 * 1024> tampon;
  for (;;) {
    size_t reste_sortie = tampon.size();
    uint8_t* suivant = tampon.data();
    auto r = BrotliDecoderDecompressStream(etat.get(), &reste_entree, &entree, &reste_sortie, &suivant, nullptr);
    // Appending comes before the result is examined, because the call that reports success can
    // also have produced the last bytes.
    sortie.append(reinterpret_cast<const char*>(tampon.data()), tampon.size() - reste_sortie);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (reste_entree != 0) return echec("données Brotli invalides : octets après la fin du flux");
        return sortie;
      // Goes round the outer loop with an emptied buffer; the decoder has already advanced
      // `entree` and `reste_entree`.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      // The decoder was given the whole input from the first call, so asking for more means the
      // stream is cut short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return echec("données Brotli tronquées");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return echec(std::format("données Brotli invalides : {}",
                                 BrotliDecoderErrorString(BrotliDecoderGetErrorCode(etat.get()))));
    }
  }
}

Resultat<FichierServi> servir_actif(std::span<const Actif> actifs, std::string_view chemin) {
  const Actif* a = trouver_actif(actifs, chemin);
  if (!a) return echec("page du launcher absente des fichiers embarqués");
  auto contenu = decompresser_brotli(a->brotli);
  if (!contenu) return echec(std::format("{} : {}", a->chemin, contenu.error()));
  // The type comes from the entry found, not the request: "/aide" has no extension, but
  // "/aide.html" does. The path remains a view into the table's data, while the contents are owned
  // by the result.
  return FichierServi{a->chemin, type_actif(a->chemin), std::move(*contenu)};
}

}  // namespace ls
