#include "cards/evaluator_tables.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "cards/card_code.h"
#include "cards/hand.h"

namespace cards {
namespace {

// Rank text by rank position.
constexpr std::array<const char*, 13> kRankTexts = {"2", "3",  "4", "5", "6", "7", "8",
                                                    "9", "10", "J", "Q", "K", "A"};

std::string code_of(int rank_pos, int suit) {
  return std::string(kRankTexts[rank_pos]) + kSuitLetters[suit];
}

}  // namespace

void each_rank_multiset(const std::function<void(const RankCounts&)>& fn) {
  RankCounts counts{};
  auto rec = [&](auto& self, int pos, int left) -> void {
    if (pos == 12) {
      if (left > 4) return;
      counts[12] = left;
      fn(counts);
      return;
    }
    for (int n = 0; n <= std::min(4, left); ++n) {
      counts[pos] = n;
      self(self, pos + 1, left - n);
    }
  };
  rec(rec, 0, 7);
}

double multiset_value(const RankCounts& counts) {
  // Each rank's copies go to the least used suits, so no suit reaches five.
  std::array<int, 4> per_suit{};
  std::vector<std::string> codes;
  for (int r = 0; r < 13; ++r) {
    std::array<bool, 4> used{};
    for (int n = 0; n < counts[r]; ++n) {
      int best = -1;
      for (int s = 0; s < 4; ++s)
        if (!used[s] && (best < 0 || per_suit[s] < per_suit[best])) best = s;
      used[best] = true;
      ++per_suit[best];
      codes.push_back(code_of(r, best));
    }
  }
  return Hand(std::move(codes)).rank_value();
}

double flush_value(uint32_t mask) {
  if (std::popcount(mask) < 5 || std::popcount(mask) > 7 || mask >= 8192)
    throw std::invalid_argument("a flush holds five to seven ranks");
  // The flush suit's cards, then other ranks of another suit to make seven:
  // with a flush nothing outside the flush suit changes the value.
  std::vector<std::string> codes;
  for (int r = 0; r < 13; ++r)
    if (mask & (1u << r)) codes.push_back(code_of(r, 3));
  for (int r = 0; codes.size() < 7; ++r)
    if (mask & (1u << r)) codes.push_back(code_of(r, 0));
  return Hand(std::move(codes)).rank_value();
}

FlushValues flush_values_by_mask() {
  FlushValues values{};
  for (uint32_t mask = 0; mask < values.size(); ++mask)
    if (std::popcount(mask) >= 5 && std::popcount(mask) <= 7) values[mask] = flush_value(mask);
  return values;
}

}  // namespace cards
