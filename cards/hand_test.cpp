/*
 * Ranks fixed seven-code hands with Hand and compares the results at two strengths: as text of
 * fifteen digits, which hides rounding in the last bits, and as exact doubles where those bits
 * matter. The rows of kValueCases feed both the value test, which also reads the captured log, and
 * the test that shuffles the codes. A Hand keeps state, since ranking can narrow the codes it
 * holds, so some tests rank the same object twice. The remaining tests cover ties, rejected input
 * and the category names.
 */
#include "cards/hand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/log.h"

namespace cards {
namespace {

// Any run of blanks separates two codes, so no empty code comes out; an empty text gives an empty
// list.
std::vector<std::string> split(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string code; in >> code;) out.push_back(code);
  return out;
}

// %.15g rounds away the error that the additions leave in the sixteenth digit and drops trailing
// zeros: 8.059999999999999 comes out as "8.06".
std::string fifteen_digits(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

struct ValueCase {
  const char* codes;
  const char* value;  // rounded to 15 significant digits
  const char* label;
};

// Seven codes -> hand rank value, with the category label of the log line.
const ValueCase kValueCases[] = {
    {"AS KS QS JS 10S 2D 3C", "8.14", "Straight Flush Rank: "},
    {"AS KS QS JS 10S 9S 3C", "8.14", "Straight Flush Rank: "},
    {"AH 2H 3H 4H 5H KD QC", "8.05", "Straight Flush Rank: "},
    {"AH 2H 3H 4H 5H 6H QC", "8.06", "Straight Flush Rank: "},
    {"5D 6D 7D 8D 9D 9C 9H", "8.09", "Straight Flush Rank: "},
    {"KC KD KH KS 9D 9C 2H", "7.1309", "4 of a Kind Rank: "},
    {"2C 2D 2H 2S AD 9C 3H", "7.0214", "4 of a Kind Rank: "},
    {"KC KD KH KS 9D 9C 9H", "7.1309", "4 of a Kind Rank: "},
    {"KC KD KH 9C 9D 9H 2S", "6.1309", "Full House Rank: "},
    {"KC KD KH 9C 9D 5H 5S", "6.1309", "Full House Rank: "},
    {"9C 9D 9H KC KD 2H 3S", "6.0913", "Full House Rank: "},
    {"2H 4H 6H 8H 10H QH KH", "5.1312100806", "Flush Rank: "},
    {"2H 4H 6H 8H 10H 7C 9D", "5.1008060402", "Flush Rank: "},
    {"2H 4H 6H 8H 10H 2C 4D", "5.1008060402", "Flush Rank: "},
    {"2C 3D 4H 5S 6C 7D 8H", "4.08", "Straight Rank: "},
    {"AC 2D 3H 4S 5C KD QH", "4.05", "Straight Rank: "},
    {"AC 2D 3H 4S 5C 6D QH", "4.06", "Straight Rank: "},
    {"AC KD QH JS 10C 2D 3H", "4.14", "Straight Rank: "},
    {"5C 6D 7H 8S 9C 9D 2H", "4.09", "Straight Rank: "},
    {"7C 7D 7H AS KC 2D 3H", "3.071413", "3 of a Kind Rank: "},
    {"KC KD 9H 9S AC 2D 3H", "2.130914", "2 Pair Rank: "},
    {"KC KD 9H 9S 5C 5D 3H", "2.130905", "2 Pair Rank: "},
    {"KC KD 9H 9S 5C 5D AH", "2.130914", "2 Pair Rank: "},
    {"10C 10D AH KS 7C 4D 2H", "1.10141307", "1 Pair Rank: "},
    {"AC KD 9H 7S 5C 3D 2H", "0.1413090705", "High Card Rank: "},
    {"2C 3D 4H 5S 7C 8D 9H", "0.0908070504", "High Card Rank: "},
};

// The value is compared as rounded text, but the expected log line is built from the unrounded v,
// so the line must carry the full digits even where the table shows fewer.
TEST(HandRank, GivesEachTableRowItsValueAndLogsItWithTheCategoryLabel) {
  for (const ValueCase& c : kValueCases) {
    // A fresh capture for each row: the log must then hold exactly one line, the one this getRank
    // wrote.
    platform::LogCapture log;
    Hand hand(split(c.codes));
    const double v = hand.getRank();
    EXPECT_EQ(fifteen_digits(v), c.value) << c.codes;
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.label + rank_value_text(v)}) << c.codes;
  }
}

// Compared as doubles, because the table's fifteen digits cannot tell 8.059999999999999 from 8.06.
// The six-high sum lands just below the literal 8.06, and that low result is the required one:
// another order of additions that happened to give 8.06 would fail here.
TEST(HandRank, ComputesTheStraightFlushesExactly) {
  EXPECT_EQ(Hand(split("AS KS QS JS 10S 2D 3C")).rank_value(), 8.14);
  EXPECT_EQ(Hand(split("AS KS QS JS 10S 9S 3C")).rank_value(), 8.14);
  const double six_high = Hand(split("AH 2H 3H 4H 5H 6H QC")).rank_value();
  EXPECT_EQ(six_high, 8.059999999999999);
  EXPECT_NE(six_high, 8.06);
}

// One capture spans three rankings, so the lines come in call order. The last hand shows the
// difference from the table: 0.0908070504 there, 0.09080705039999999 in the log.
TEST(HandRank, WritesTheLoggedValueAsShortestRoundTripDecimal) {
  platform::LogCapture log;
  Hand(split("AH 2H 3H 4H 5H 6H QC")).getRank();
  Hand(split("AS KS QS JS 10S 2D 3C")).getRank();
  Hand(split("2C 3D 4H 5S 7C 8D 9H")).getRank();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Straight Flush Rank: 8.059999999999999",
                                                   "Straight Flush Rank: 8.14",
                                                   "High Card Rank: 0.09080705039999999"}));
}

// Compares exact doubles, so the codes' order may not change even the last bit of the value.
TEST(HandRank, DoesNotDependOnTheOrderOfTheCodes) {
  for (const ValueCase& c : kValueCases) {
    std::vector<std::string> codes = split(c.codes);
    const double expected = Hand(codes).rank_value();
    // next_permutation walks upwards and returns false after the last arrangement, so it must
    // start from sorted codes to reach them all. Seven distinct codes have 5040 arrangements, of
    // which 720 are ranked. The sort is by text ("10S" before "2D"), which is enough for this
    // purpose.
    std::sort(codes.begin(), codes.end());
    int permutations = 0;
    do {
      // Every 7th permutation keeps this quick while still moving every card everywhere.
      if (permutations++ % 7 == 0) {
        // An assertion that ends the test at the first difference, so one broken row does not
        // report hundreds of times.
        ASSERT_EQ(Hand(codes).rank_value(), expected) << c.codes;
      }
    } while (std::next_permutation(codes.begin(), codes.end()));
  }
}

// Ties are compared as doubles, not as rounded text, since a difference in the last bit would
// already put one seat ahead. In the second case both seats get 2.141309: two pair, aces, kings,
// then the nine; the 2, 3, 4 and 5 in their hands must leave no trace.
TEST(HandRank, TiesHandsWhoseBestFiveHaveTheSameRanks) {
  const struct {
    const char* board;
    const char* first;
    const char* second;
  } cases[] = {
      {"5C 6D 7H 8S 9C", "KD 2H", "QC 2S"},  // both play the board's straight
      {"AS AD KH KC 9S", "2C 3D", "4H 5D"},  // both play aces and kings with the nine
      {"2H 7H 9H JH KH", "3C 4C", "5S 6D"},  // both play the board's flush
      {"QC QD 8H 8S 3C", "AC 2D", "AH 4S"},  // the same ace kicker
  };
  for (const auto& c : cases) {
    auto first = split(std::string(c.first) + " " + c.board);
    auto second = split(std::string(c.second) + " " + c.board);
    EXPECT_EQ(Hand(first).rank_value(), Hand(second).rank_value()) << c.board;
  }
}

// The second getRank works on the five flush codes left by the first, so it must reach the same
// value without the two dropped cards. For the first hand that means 8.09 again although the other
// two nines are gone.
TEST(HandRank, NarrowsToTheFlushCardsOnceAndGivesTheSameValueAgain) {
  Hand straight_flush(split("5D 6D 7D 8D 9D 9C 9H"));
  const double first = straight_flush.getRank();
  EXPECT_EQ(straight_flush.held_cards(), split("5D 6D 7D 8D 9D"));
  EXPECT_EQ(straight_flush.getRank(), first);

  // A flush and a separate straight: narrowed, still ranked as the flush.
  Hand flush(split("2H 4H 6H 8H 10H 7C 9D"));
  const double value = flush.getRank();
  // Narrowing happens during ranking, so held_cards is read only after getRank. The straight 6 to
  // 10 needs the 7C and 9D, which are no longer held, and the flush value has to stand without
  // them.
  EXPECT_EQ(flush.held_cards(), split("2H 4H 6H 8H 10H"));
  EXPECT_EQ(flush.getRank(), value);
  EXPECT_EQ(fifteen_digits(value), "5.1008060402");

  // Without five cards of a suit nothing is narrowed, and all seven codes remain.
  Hand pair(split("10C 10D AH KS 7C 4D 2H"));
  pair.getRank();
  EXPECT_EQ(pair.held_cards().size(), 7u);
}

// The constructor itself throws, before anything is ranked; six codes is the nearest count below
// the limit.
TEST(HandRank, RejectsFewerThanSevenCodes) {
  EXPECT_THROW(Hand(split("AS KS QS JS 10S 2D")), std::invalid_argument);
  EXPECT_THROW(Hand({}), std::invalid_argument);
}

// The bad code must fail the ranking wherever it stands and whatever the other six make: in the
// second row they already hold a straight flush, in the third a full house.
TEST(HandRank, FailsWithANumberFormatErrorOnTheCardBack) {
  for (const char* codes :
       {"FF AS KD 9H 7S 5C 3D", "AS KS QS JS 10S 9S FF", "AS AD AH 9S 9C 2D FF"}) {
    Hand hand(split(codes));  // accepted: codes are read when ranked
    EXPECT_THROW(hand.getRank(), NumberFormatError) << codes;
  }
}

// Repeated codes are not merged: the two AS form a pair of aces, followed by the kickers king,
// nine and seven, hence 1.14130907.
TEST(HandRank, CountsAGivenTwiceCodeAsTwoCards) {
  EXPECT_EQ(fifteen_digits(Hand(split("AS AS KD 9H 7S 5C 3D")).rank_value()), "1.14130907");
}

// The floor of -1 is -1, which matches no category, so a negative value is not taken for a high
// card. An unknown name throws instead of yielding a number; an ace-high straight flush has no
// name of its own and counts as STRAIGHT_FLUSH.
TEST(HandCategories, AreNumberedByTheirPositionInTheTable) {
  EXPECT_EQ(category_number("HIGH_CARD"), 0);
  EXPECT_EQ(category_number("TWO_PAIR"), 2);
  EXPECT_EQ(category_number("STRAIGHT_FLUSH"), 8);
  EXPECT_TRUE(is_category(8.14, "STRAIGHT_FLUSH"));
  EXPECT_FALSE(is_category(-1, "HIGH_CARD"));
  EXPECT_THROW(category_number("ROYAL_FLUSH"), std::invalid_argument);
}

}  // namespace
}  // namespace cards
