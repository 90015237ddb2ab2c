// The demo's score board: the best scores, kept in memory only.
//
// Anyone on the machine can post to it, so it checks what it is given and
// keeps a bounded number of entries whatever the number of posts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "socle/erreur.h"

namespace ls::demo {

struct Score {
  std::string nom;  // 1 to 24 characters
  uint64_t score = 0;
};

// Reads a posted body {"nom": …, "score": …}; the failure text says what is wrong, in French.
Resultat<Score> lire_score(std::string_view corps);

// {"nom":…,"score":…}, compact.
std::string score_json(const Score& s);

class TableauScores {
 public:
  static constexpr size_t kPlaces = 10;

  // Keeps the entry when it is among the best; an equal score ranks after the earlier ones.
  void ajouter(Score s);
  // The best first, at most kPlaces, as a compact JSON array.
  std::string json() const;

 private:
  mutable std::mutex verrou_;
  std::vector<Score> meilleurs_;
};

}  // namespace ls::demo
