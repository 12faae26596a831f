#include "cards/fast_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "cards/card_code.h"
#include "cards/verification.h"

#ifndef CARDS_SAMPLE_HANDS
#define CARDS_SAMPLE_HANDS 300000
#endif

namespace cards {
namespace {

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
    if (!same_bits(v, expected) && mismatches++ < 5)
      ADD_FAILURE() << "hand " << i << ": fast " << v << " step-by-step " << expected;
    // A value of category k lies in [k, k + 0.15).
    const double k = std::floor(v);
    ASSERT_TRUE(k >= 0 && k <= 8 && v < k + 0.15) << v;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FastEvaluator, AgreesWithHandOnFlushesStraightsAndTheWheel) {
  const FastEvaluator& fast = FastEvaluator::instance();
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
  hands[3] = indices_of("2H 4H 6H 8H 10H 7C 9D");  // a flush inside a block
  std::vector<double> out(hands.size());
  fast.rank_many(hands.data(), hands.size(), out.data());
  for (size_t i = 0; i < hands.size(); ++i)
    ASSERT_TRUE(same_bits(out[i], fast.rank(hands[i]))) << i;
}

TEST(FastEvaluator, ChecksIndicesFromOutside) {
  const FastEvaluator& fast = FastEvaluator::instance();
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
