// Where the window may go (the window test covers the decisions themselves).
#include <gtest/gtest.h>

#include "plateforme/coquille_gtk_interne.h"

namespace ls::plateforme::interne {
namespace {

// Runs a table of addresses through the classifier and compares each result with the expected
// destination. The launcher's and the game's own schemes are internal for the localhost host
// alone, web addresses are external, and data and blob addresses form a class of their own.
TEST(CoquilleGtkNavigation, ClasserLesDestinations) {
  struct Cas {
    std::string_view uri;
    Destination attendue;
  };
  const Cas cas[] = {
      {"lanceur://localhost/index.html", Destination::Interne},
      {"lanceur://localhost/index.html?maj=1", Destination::Interne},
      {"lanceur://localhost", Destination::Interne},
      {"lanceur://localhost.exemple.org/", Destination::Refusee},
      {"lanceur://autre/index.html", Destination::Refusee},
      {"jeu://localhost/index.html", Destination::Interne},
      {"jeu://localhost/api/x?y=1", Destination::Interne},
      {"jeu://ailleurs/index.html", Destination::Refusee},
      {"about:blank", Destination::Interne},
      {"about:srcdoc", Destination::Interne},
      {"about:config", Destination::Refusee},
      {"https://exemple.org/a?b=c", Destination::Externe},
      {"http://exemple.org/", Destination::Externe},
      {"file:///etc/passwd", Destination::Refusee},
      {"data:text/html,x", Destination::Contenu},
      {"javascript:alert(1)", Destination::Refusee},
      {"blob:https://exemple.org/1", Destination::Contenu},
      {"blob:jeu://localhost/2f1c", Destination::Contenu},
      {"ftp://exemple.org/", Destination::Refusee},
      {"", Destination::Refusee},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.uri));
    EXPECT_EQ(classer_destination(c.uri), c.attendue);
  }
}

}  // namespace
}  // namespace ls::plateforme::interne
