// Payloads of the two page events, written compactly with members in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ls {

inline constexpr std::string_view kProgressionLanceur = "progression-lanceur";
inline constexpr std::string_view kProgressionJeu = "progression-jeu";

struct ProgressionLanceur {
  uint64_t octets = 0;
  std::optional<uint64_t> total;  // null when the size was not announced
  std::string json() const;
};

struct ProgressionJeu {
  std::string etape;  // verification, attente, comparaison, telechargement, installation, pret
  uint64_t fichiersFaits = 0;
  uint64_t fichiersTotal = 0;
  uint64_t octetsFaits = 0;
  uint64_t octetsTotal = 0;
  std::string json() const;
};

}  // namespace ls
