// A JSON text a test writes itself, read by the project's reader: a text
// that does not parse fails the test where it was written.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "socle/json.h"

namespace ls::test {

inline json::Valeur json_du_test(std::string_view texte) {
  auto v = json::analyser(texte);
  EXPECT_TRUE(v) << texte;
  return v ? *v : json::Valeur{};
}

}  // namespace ls::test
