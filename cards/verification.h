// Comparing the fast evaluator with the step-by-step Hand, shared by the
// sampled test and the verify_all tool.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace cards {

using SevenCards = std::array<uint8_t, 7>;

// The card codes of seven deck indices.
std::vector<std::string> codes_of(const SevenCards& c);
// Hand's value for seven deck indices, without the log line.
double step_by_step_rank(const SevenCards& c);

inline bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Seven distinct deck indices drawn uniformly (a partial shuffle), from a
// seeded 64-bit generator state.
SevenCards random_seven_cards(uint64_t& state);

}  // namespace cards
