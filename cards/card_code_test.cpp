/*
 * Checks the deck table against fixed positions and against the index formula, then the parser on
 * good and bad codes.
 */
#include "cards/card_code.h"

#include <gtest/gtest.h>

namespace cards {
namespace {

TEST(DeckTable, PlacesSuitsDiamondsClubsHeartsSpadesAndTheCardBackLast) {
  const std::pair<int, std::string_view> cases[] = {{0, "2D"},  {8, "10D"}, {12, "AD"},
                                                    {13, "2C"}, {26, "2H"}, {49, "QS"},
                                                    {50, "KS"}, {51, "AS"}, {52, "FF"}};
  for (const auto& [index, code] : cases) {
    EXPECT_EQ(kDeckCodes[index], code) << index;
    EXPECT_EQ(deck_index_of(code), index) << code;
  }
}

// Ties the table to the parser: index 49 is suit 49 / 13 = 3, the S, and 49 % 13 = 10, which is
// rank 12 less two, the queen.
TEST(DeckTable, IndexIsThirteenTimesSuitPlusRankLessTwo) {
  for (int i = 0; i < kPlayingCards; ++i) {
    const ParsedCard card = parse_card_code(kDeckCodes[i]);
    EXPECT_EQ(card.suit, kSuitLetters[i / 13]) << i;
    EXPECT_EQ(card.rank - 2, i % 13) << i;
  }
  // "1S" parses as rank 1 but is no entry of the table, so the lookup has to report it missing.
  EXPECT_EQ(deck_index_of("1S"), -1);
}

TEST(CardCodeParsing, SplitsTheSuitFromTheEnd) {
  const struct {
    std::string_view code;
    int rank;
    char suit;
  } cases[] = {{"10H", 10, 'H'}, {"AS", 14, 'S'}, {"JC", 11, 'C'}, {"QD", 12, 'D'},
               {"KH", 13, 'H'},  {"2C", 2, 'C'},  {"9S", 9, 'S'}};
  for (const auto& c : cases) {
    const ParsedCard p = parse_card_code(c.code);
    EXPECT_EQ(p.rank, c.rank) << c.code;
    EXPECT_EQ(p.suit, c.suit) << c.code;
  }
}

TEST(CardCodeParsing, RejectsRankTextsThatAreNoNumber) {
  // "1xS" and "10 H" begin with digits, so they fail only because the whole rank text must be used
  // up.
  for (std::string_view code : {"FF", "", "S", "1xS", "10 H", "ZZ"})
    EXPECT_THROW(rank_of(code), NumberFormatError) << '"' << code << '"';
  EXPECT_EQ(suit_of("FF"), 'F');  // the card back still has a suit letter
  EXPECT_THROW(suit_of(""), NumberFormatError);
}

}  // namespace
}  // namespace cards
