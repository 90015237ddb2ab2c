// The score board's ranking: best first, ties in order of arrival, bounded.
#include <gtest/gtest.h>

#include <string>

#include "serveur/scores.h"

namespace {

TEST(TableauScores, KeepsTheTenBestInOrderWithTiesByArrival) {
  ls::demo::TableauScores tableau;
  // Twelve arrivals compete for ten places. After the first ten the lowest is e with 5; k with 1
  // does not get in, then l with 50 pushes e out. The three scores of 50 stay in the order a, d,
  // l.
  const std::pair<const char*, uint64_t> arrivees[] = {
      {"a", 50}, {"b", 10}, {"c", 70}, {"d", 50}, {"e", 5}, {"f", 90},
      {"g", 20}, {"h", 30}, {"i", 40}, {"j", 60}, {"k", 1}, {"l", 50},
  };
  for (const auto& [nom, score] : arrivees) tableau.ajouter({nom, score});
  EXPECT_EQ(tableau.json(),
            R"([{"nom":"f","score":90},{"nom":"c","score":70},{"nom":"j","score":60},)"
            R"({"nom":"a","score":50},{"nom":"d","score":50},{"nom":"l","score":50},)"
            R"({"nom":"i","score":40},{"nom":"h","score":30},{"nom":"g","score":20},{"nom":"b","score":10}])");
}

TEST(TableauScores, AScoreBelowAFullBoardIsNotKept) {
  ls::demo::TableauScores tableau;
  for (int i = 0; i < 10; ++i) tableau.ajouter({"x", 100});
  // A tie ranks after the earlier arrivals, so an eleventh 100 falls off the end just as a 3 does.
  tableau.ajouter({"tard", 100});
  tableau.ajouter({"bas", 3});
  EXPECT_EQ(tableau.json().find("tard"), std::string::npos);
  EXPECT_EQ(tableau.json().find("bas"), std::string::npos);
  // One point more is enough to enter the full board, and at its head.
  tableau.ajouter({"haut", 101});
  EXPECT_TRUE(tableau.json().starts_with(R"([{"nom":"haut","score":101},)"));
}

TEST(LireScore, EscapesNamesWhenWritten) {
  const auto s = ls::demo::lire_score(R"({"nom":"<b>\"O'Neil\"</b>","score":7})");
  ASSERT_TRUE(s) << s.error();
  // Quotation marks are escaped again on output, while angle brackets and the apostrophe are
  // written unchanged.
  EXPECT_EQ(ls::demo::score_json(*s), R"({"nom":"<b>\"O'Neil\"</b>","score":7})");
}

}  // namespace
