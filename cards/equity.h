// Monte Carlo hand equity: the share of the pot a hand can expect against a
// number of opponents whose cards are unknown, from the cards one player can
// see (two hole cards and the community cards revealed so far). Samples deal
// the unseen cards at random and rank every hand with the fast evaluator.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "platform/random.h"

namespace cards {

struct EquityResult {
  double equity = 0;  // expected share of the pot, 0..1; a tie of k hands counts 1/k
  double win = 0;     // share of samples won outright
  double tie = 0;     // share of samples tied for best
  int samples = 0;
};

// hole: the player's two deck indices; board: 0 to 5 revealed community
// cards; opponents 1 to 22 (every card must fit in the deck). Throws
// std::invalid_argument for indices outside 0..51, repeats, or counts that
// do not fit. The sampling draws from rng, so a seeded source repeats.
EquityResult estimate_equity(std::span<const int> hole, std::span<const int> board, int opponents,
                             int samples, platform::SeededRandom& rng);

}  // namespace cards
