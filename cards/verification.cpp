/*
 * Turns deck indices into card codes and ranks them through Hand, and draws random hands for
 * comparison. Indices must lie within kDeckCodes; they are not checked.
 */
#include "cards/verification.h"

#include <numeric>

#include "cards/card_code.h"
#include "cards/hand.h"

namespace cards {

std::vector<std::string> codes_of(const SevenCards& c) {
  std::vector<std::string> codes;
  codes.reserve(c.size());
  for (uint8_t i : c) codes.emplace_back(kDeckCodes[i]);
  return codes;
}

double step_by_step_rank(const SevenCards& c) {
  return Hand(codes_of(c)).rank_value();
}

SevenCards random_seven_cards(uint64_t& state) {
  // The state must not start at zero, since these shifts map zero to itself.
  auto next = [&state] {
    // xorshift64*: enough for drawing test hands.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
  };
  std::array<uint8_t, 52> deck;
  std::iota(deck.begin(), deck.end(), uint8_t{0});
  SevenCards out{};
  for (int i = 0; i < 7; ++i) {
    // Picks j from i to 51, so cards already drawn in front of i cannot come again.
    const auto j = static_cast<int>(i + (next() >> 32) % static_cast<uint64_t>(52 - i));
    std::swap(deck[i], deck[j]);
    out[i] = deck[i];
  }
  return out;
}

}  // namespace cards
