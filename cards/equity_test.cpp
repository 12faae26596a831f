#include "cards/equity.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cards/card_code.h"

namespace cards {
namespace {

std::vector<int> idx(const std::string& codes) {
  std::istringstream in(codes);
  std::vector<int> out;
  for (std::string c; in >> c;) out.push_back(deck_index_of(c));
  return out;
}

EquityResult run(const std::string& hole, const std::string& board, int opponents,
                 int samples = 20000, uint64_t seed = 7) {
  platform::SeededRandom rng(seed);
  const auto h = idx(hole), b = idx(board);
  return estimate_equity(h, b, opponents, samples, rng);
}

TEST(Equity, DecidedBoardsGiveExactShares) {
  struct Case {
    const char* hole;
    const char* board;
    int opponents;
    double equity;
  } cases[] = {
      {"AS KS", "QS JS 10S 2D 3C", 1, 1.0},  // the royal flush cannot be beaten or tied
      {"AS KS", "QS JS 10S 2D 3C", 5, 1.0},
      {"2C 3D", "AS KS QS JS 10S", 1, 0.5},  // the board plays for everyone
      {"2C 3D", "AS KS QS JS 10S", 3, 0.25},
      {"2C 3D", "AS AH AD AC KS", 2, 1.0 / 3},  // four aces and the king: nobody beats it
  };
  for (const Case& c : cases) {
    const EquityResult r = run(c.hole, c.board, c.opponents, 2000);
    EXPECT_NEAR(r.equity, c.equity, 1e-9) << c.hole << " | " << c.board << " vs " << c.opponents;
    EXPECT_EQ(r.samples, 2000);
  }
}

TEST(Equity, PreflopEstimatesMatchKnownOdds) {
  // Known all-in equities against random hands; 20,000 samples put the
  // standard error near 0.003, so 0.015 is five of them.
  struct Case {
    const char* hole;
    int opponents;
    double equity;
  } cases[] = {
      {"AS AH", 1, 0.852},
      {"AS AH", 3, 0.638},
      {"7C 2D", 1, 0.346},
      {"KS QS", 1, 0.634},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(run(c.hole, "", c.opponents).equity, c.equity, 0.015)
        << c.hole << " vs " << c.opponents;
}

TEST(Equity, MoreCardsSeenMoveTheEstimateTheRightWay) {
  // A set on the flop is far ahead of a pair in the hand before it.
  EXPECT_GT(run("8C 8D", "8H 2S KD", 1).equity, run("8C 8D", "", 1).equity + 0.1);
  // A missed draw on the river is worth little.
  EXPECT_LT(run("AH 5H", "KH 9H 2C 3S 7D", 1).equity, 0.5);
  // Win and tie shares add up with the losses.
  const EquityResult r = run("JC JD", "JH 4S 4D", 2, 5000);
  EXPECT_LE(r.win + r.tie, 1.0);
  EXPECT_GE(r.equity, r.win);
}

TEST(Equity, TheSameSeedGivesTheSameEstimate) {
  EXPECT_EQ(run("QH 10H", "2H 7H", 4, 3000, 42).equity, run("QH 10H", "2H 7H", 4, 3000, 42).equity);
}

TEST(Equity, RefusesCardsAndCountsThatCannotBe) {
  platform::SeededRandom rng(1);
  auto fails = [&](std::vector<int> hole, std::vector<int> board, int opponents, int samples) {
    try {
      estimate_equity(hole, board, opponents, samples, rng);
    } catch (const std::invalid_argument&) {
      return true;
    }
    return false;
  };
  EXPECT_TRUE(fails({0}, {}, 1, 10));                     // one hole card
  EXPECT_TRUE(fails({0, 0}, {}, 1, 10));                  // the same card twice
  EXPECT_TRUE(fails({0, 1}, {1}, 1, 10));                 // a hole card on the board
  EXPECT_TRUE(fails({0, 52}, {}, 1, 10));                 // the card back
  EXPECT_TRUE(fails({-1, 3}, {}, 1, 10));                 // not an index
  EXPECT_TRUE(fails({0, 1}, {2, 3, 4, 5, 6, 7}, 1, 10));  // six community cards
  EXPECT_TRUE(fails({0, 1}, {}, 0, 10));                  // nobody to play against
  EXPECT_TRUE(fails({0, 1}, {}, 23, 10));                 // more hands than the deck holds
  EXPECT_TRUE(fails({0, 1}, {}, 1, 0));                   // no samples
  EXPECT_FALSE(fails({0, 1}, {}, 22, 10));                // 2 + 44 + 5 = 51 cards fit
}

}  // namespace
}  // namespace cards
