/*
 * Compares the table-driven evaluator with the reference value of step_by_step_rank, bit for bit
 * rather than within a tolerance. One test draws seeded hands, another walks every rank multiset
 * and every flush mask so that each table entry in use is read, and the rest pin chosen hands, the
 * array form and the argument checks. All of them use the shared instance(), so the first to run
 * also builds the tables.
 */
#include "cards/fast_evaluator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <sstream>
#include <vector>

#include "cards/card_code.h"
#include "cards/evaluator_tables.h"
#include "cards/verification.h"

#ifndef CARDS_SAMPLE_HANDS
// Define this at compile time to run a longer or shorter sample.
#define CARDS_SAMPLE_HANDS 300000
#endif

namespace cards {
namespace {

// Expects seven codes: further ones are ignored, and missing ones leave index 0 in the remaining
// places, which would repeat a card.
SevenCards indices_of(std::string_view codes) {
  std::istringstream in{std::string(codes)};
  SevenCards c{};
  size_t n = 0;
  for (std::string code; in >> code && n < c.size();)
    c[n++] = static_cast<uint8_t>(deck_index_of(code));
  return c;
}

TEST(FastEvaluator, AgreesBitForBitWithHandOnASeededSampleOfHands) {
  const FastEvaluator& fast = FastEvaluator::instance();
  uint64_t state = 0x1234'5678'9abc'def1ULL;
  int mismatches = 0;
  for (int i = 0; i < CARDS_SAMPLE_HANDS; ++i) {
    const SevenCards c = random_seven_cards(state);
    const double v = fast.rank(c);
    const double expected = step_by_step_rank(c);
    // The counter moves only on a mismatch, and only the first five are printed; the check after
    // the loop still sees the full count.
    if (!same_bits(v, expected) && mismatches++ < 5)
      ADD_FAILURE() << "hand " << i << ": fast " << v << " step-by-step " << expected;
    // A value of category k lies in [k, k + 0.15).
    const double k = std::floor(v);
    // The bound holds because the leading rank adds at most 0.14 and later ranks add far less: A K
    // Q J 9 gives 0.1413121109.
    ASSERT_TRUE(k >= 0 && k <= 8 && v < k + 0.15) << v;
  }
  EXPECT_EQ(mismatches, 0);
}

// Every slot and every flush entry, each through a hand the tables were not
// built from: a multiset's copies go to the least used suits counted from the
// spade end (no flush), a flush suit's ranks are hearts beside two other cards.
TEST(FastEvaluator, AgreesWithHandOnEveryRankMultisetAndEveryFlushMask) {
  const FastEvaluator& fast = FastEvaluator::instance();
  int checked = 0;
  int mismatches = 0;
  auto check = [&](const SevenCards& c) {
    ++checked;
    if (!same_bits(fast.rank(c), step_by_step_rank(c)) && mismatches++ < 5) {
      std::string codes;
      for (const auto& code : codes_of(c)) codes += code + " ";
      ADD_FAILURE() << codes << "fast " << fast.rank(c) << " step-by-step " << step_by_step_rank(c);
    }
  };
  each_rank_multiset([&](const RankCounts& counts) {
    std::array<int, 4> per_suit{};
    SevenCards c{};
    size_t n = 0;
    // Ranks run from the ace down here and from the deuce up in multiset_value, so the copies land
    // on other suits while the multiset stays the same.
    for (int r = 12; r >= 0; --r) {
      std::array<bool, 4> used{};
      for (int copy = 0; copy < counts[r]; ++copy) {
        int best = -1;
        for (int s = 3; s >= 0; --s)
          if (!used[s] && (best < 0 || per_suit[s] < per_suit[best])) best = s;
        used[best] = true;
        ++per_suit[best];
        c[n++] = static_cast<uint8_t>(13 * best + r);
      }
    }
    check(c);
  });
  for (uint32_t mask = 0; mask < 8192; ++mask) {
    const int n = std::popcount(mask);
    if (n < 5 || n > 7) continue;
    SevenCards c{};
    size_t i = 0;
    for (int r = 0; r < 13; ++r)
      if (mask & (1u << r)) c[i++] = static_cast<uint8_t>(26 + r);       // hearts
    // Adds two, one or no clubs for masks of five, six or seven ranks, so hearts stay the only
    // flush.
    for (int r = 12; i < 7; --r) c[i++] = static_cast<uint8_t>(13 + r);  // clubs from the ace
    check(c);
  }
  // The multisets, then the ways to choose 5, 6 and 7 of 13 ranks; a skipped case would show up
  // here.
  EXPECT_EQ(checked, 49205 + 1287 + 1716 + 1716);
  EXPECT_EQ(mismatches, 0);
}

TEST(FastEvaluator, AgreesWithHandOnFlushesStraightsAndTheWheel) {
  const FastEvaluator& fast = FastEvaluator::instance();
  // Includes a six-high straight with an ace, four kings beside three nines, three pairs, and runs
  // of four and three that make no straight.
  for (const char* codes :
       {"AS KS QS JS 10S 2D 3C", "AH 2H 3H 4H 5H 6H QC", "5D 6D 7D 8D 9D 9C 9H",
        "2H 4H 6H 8H 10H QH KH", "2H 4H 6H 8H 10H 7C 9D", "AC 2D 3H 4S 5C 6D QH",
        "KC KD KH KS 9D 9C 9H", "KC KD 9H 9S 5C 5D 3H", "2C 3D 4H 5S 7C 8D 9H"}) {
    const SevenCards c = indices_of(codes);
    EXPECT_TRUE(same_bits(fast.rank(c), step_by_step_rank(c))) << codes;
  }
  EXPECT_EQ(fast.rank(indices_of("AS KS QS JS 10S 2D 3C")), 8.14);
}

TEST(FastEvaluator, RanksAnArrayOfHandsAsOneByOne) {
  const FastEvaluator& fast = FastEvaluator::instance();
  uint64_t state = 0x0ddba11'cafe'f00dULL;
  std::vector<SevenCards> hands(1000 + 7);  // whole blocks and a short tail
  for (auto& h : hands) h = random_seven_cards(state);
  // Makes sure the flush branch is taken at least once, whatever the generator drew.
  hands[3] = indices_of("2H 4H 6H 8H 10H 7C 9D");  // a flush inside a block
  std::vector<double> out(hands.size());
  fast.rank_many(hands.data(), hands.size(), out.data());
  for (size_t i = 0; i < hands.size(); ++i)
    ASSERT_TRUE(same_bits(out[i], fast.rank(hands[i]))) << i;
}

TEST(FastEvaluator, ChecksIndicesFromOutside) {
  const FastEvaluator& fast = FastEvaluator::instance();
  // 51 down to 47 are suit 3, rank positions 12 to 8: the royal flush.
  EXPECT_EQ(fast.rank_checked(std::vector<int>{51, 50, 49, 48, 47, 0, 1}), 8.14);
  EXPECT_THROW(fast.rank_checked(std::vector<int>{51, 50, 49, 48, 47, 0}), std::invalid_argument);
  EXPECT_THROW(fast.rank_checked(std::vector<int>{51, 50, 49, 48, 47, 0, 52}),
               std::invalid_argument);
  EXPECT_THROW(fast.rank_checked(std::vector<int>{51, 50, 49, 48, 47, 0, -1}),
               std::invalid_argument);
  EXPECT_THROW(fast.rank_checked(std::vector<int>{51, 50, 49, 48, 47, 0, 0}),
               std::invalid_argument);
}

}  // namespace
}  // namespace cards
