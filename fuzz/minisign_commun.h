// The key pair behind the minisign seeds: the public key file and the
// message its seed signatures cover (the secret key was thrown away).
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

namespace ls::fuzz {

inline constexpr std::string_view kClePubliqueSemences =
    "untrusted comment: minisign public key F1EEABC713DD058E\n"
    "RWSOBd0Tx6vu8TQyL2dxLjqlErZ9W5kx0ToV9M4P6NTye3Eim5DnFMQZ\n";
inline constexpr std::string_view kMessageSemences = "Le Long Sillage 0.2.0\n";

inline std::string en_base64(std::string_view octets) {
  std::string sortie(sodium_base64_ENCODED_LEN(octets.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(sortie.data(), sortie.size(), reinterpret_cast<const unsigned char*>(octets.data()), octets.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  sortie.resize(sortie.size() - 1);  // the terminating NUL
  return sortie;
}

}  // namespace ls::fuzz
