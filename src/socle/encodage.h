// Small text codecs: percent-encoding, lossy UTF-8, hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ls::encodage {

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_", "~"
// and the characters of `garder` (uppercase hexadecimal digits).
std::string pourcent(std::string_view octets, std::string_view garder = {});

// "%" followed by two hexadecimal digits becomes that byte; any other "%" stays.
std::string depourcent(std::string_view texte);

// Replaces every invalid UTF-8 sequence by U+FFFD (maximal subparts, as WHATWG decoders do).
std::string utf8_lossy(std::string_view octets);
bool utf8_valide(std::string_view octets);

// Lowercase hexadecimal of bytes.
std::string hex(const unsigned char* octets, size_t n);

// Unsigned 64-bit decimal number: digits only, one optional leading "+";
// empty, a sign "-", any other character or an overflow give nothing.
std::optional<uint64_t> decimal_u64(std::string_view texte);

}  // namespace ls::encodage
