// What the fast evaluator's tables are made of: Hand's own value for one
// representative hand of every rank multiset without a flush, and of every
// flush suit's rank mask. Shared with the side-by-side baseline in bench/.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace cards {

// Cards of each rank in a hand, by rank position (0 = "2" .. 12 = "A").
using RankCounts = std::array<int, 13>;

// Every rank multiset of seven cards with at most four of a rank (49,205),
// in a fixed order.
void each_rank_multiset(const std::function<void(const RankCounts&)>& fn);

// Hand's value for seven cards with these rank counts and no flush.
double multiset_value(const RankCounts& counts);

// Hand's value for seven cards whose flush suit holds exactly the ranks of
// mask (bit r = rank position r, five to seven bits set).
double flush_value(uint32_t mask);

// flush_value of every 13-bit mask with five to seven bits set, 0 elsewhere.
using FlushValues = std::array<double, 8192>;
FlushValues flush_values_by_mask();

}  // namespace cards
