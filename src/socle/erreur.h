// Errors are values: every operation ends with a result or a failure text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace ls {

template <class T = void>
using Resultat = std::expected<T, std::string>;

inline std::unexpected<std::string> echec(std::string texte) { return std::unexpected(std::move(texte)); }

}  // namespace ls

// Passes a failure up unchanged; on success binds the value to `nom`.
#define LS_ESSAYER(nom, expr)                                                     \
  auto nom##_resultat__ = (expr);                                                 \
  if (!nom##_resultat__) return ::ls::echec(std::move(nom##_resultat__).error()); \
  auto nom = std::move(*nom##_resultat__)

// Same for operations that give no value.
#define LS_VERIFIER(expr)                                               \
  do {                                                                  \
    auto resultat__ = (expr);                                           \
    if (!resultat__) return ::ls::echec(std::move(resultat__).error()); \
  } while (0)
