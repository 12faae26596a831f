/*
 * Estimates by random sampling how often a hand wins against a number of opponents. After the
 * input is checked, the unseen cards are collected once, and each sample deals the rest of the
 * board and the opponents' hole cards from them. All hands are ranked by the shared FastEvaluator,
 * and the counts are averaged at the end. The randomness comes from the caller's generator, whose
 * state moves on with each call.
 */
#include "cards/equity.h"

#include <array>
#include <string>

#include "cards/card_code.h"
#include "cards/fast_evaluator.h"

namespace cards {

namespace {

// The board's size cancels out of the card count, which is 7 + 2 * opponents: 22 opponents need 51
// cards and fit, 23 need 53 and throw.
void check(std::span<const int> hole, std::span<const int> board, int opponents, int samples) {
  if (hole.size() != 2) throw std::invalid_argument("equity: two hole cards expected");
  if (board.size() > 5) throw std::invalid_argument("equity: at most five community cards");
  if (opponents < 1 ||
      2 + static_cast<int>(board.size()) + 2 * opponents + (5 - static_cast<int>(board.size())) >
          kPlayingCards)
    throw std::invalid_argument("equity: " + std::to_string(opponents) +
                                " opponents do not fit in the deck");
  if (samples < 1) throw std::invalid_argument("equity: at least one sample");
  // One bit per card index. The range check comes before the shift, which would be undefined for a
  // negative index.
  uint64_t seen = 0;
  auto take = [&](int c) {
    if (c < 0 || c >= kPlayingCards)
      throw std::invalid_argument("equity: card index " + std::to_string(c) + " is not a card");
    if (seen & (uint64_t{1} << c))
      throw std::invalid_argument("equity: card " + std::string(kDeckCodes[c]) + " given twice");
    seen |= uint64_t{1} << c;
  };
  for (int c : hole) take(c);
  for (int c : board) take(c);
}

}  // namespace

EquityResult estimate_equity(std::span<const int> hole, std::span<const int> board, int opponents,
                             int samples, platform::SeededRandom& rng) {
  check(hole, board, opponents, samples);
  const FastEvaluator& fast = FastEvaluator::instance();

  // The unseen cards; each sample shuffles just the prefix it deals.
  std::array<uint8_t, kPlayingCards> deck{};
  int unseen = 0;
  uint64_t seen = 0;
  for (int c : hole) seen |= uint64_t{1} << c;
  for (int c : board) seen |= uint64_t{1} << c;
  for (int c = 0; c < kPlayingCards; ++c)
    if (!(seen & (uint64_t{1} << c))) deck[unseen++] = static_cast<uint8_t>(c);

  // The deck's front holds the missing board cards, then two cards per opponent. With a flop and 2
  // opponents, entries 0-1 finish the board, 2-3 and 4-5 are the hands.
  const int missing = 5 - static_cast<int>(board.size());
  const int dealt = missing + 2 * opponents;
  std::array<uint8_t, 7> mine{};
  mine[0] = static_cast<uint8_t>(hole[0]);
  mine[1] = static_cast<uint8_t>(hole[1]);
  for (size_t i = 0; i < board.size(); ++i) mine[2 + i] = static_cast<uint8_t>(board[i]);

  double share = 0;
  int wins = 0, ties = 0;
  for (int s = 0; s < samples; ++s) {
    // Partial Fisher-Yates: the first `dealt` entries become a uniform draw.
    for (int i = 0; i < dealt; ++i) {
      // The deck is not reset between samples: a draw is uniform from any starting order.
      const int j = rng.uniform_int(i, unseen - 1);
      std::swap(deck[i], deck[j]);
    }
    for (int i = 0; i < missing; ++i) mine[2 + board.size() + i] = deck[i];
    const double me = fast.rank(mine);
    // The copy shares the five board cards, so only the first two entries change per opponent.
    std::array<uint8_t, 7> theirs = mine;
    bool lost = false;
    int tied = 1;
    for (int o = 0; o < opponents && !lost; ++o) {
      theirs[0] = deck[missing + 2 * o];
      theirs[1] = deck[missing + 2 * o + 1];
      const double v = fast.rank(theirs);
      if (v > me)
        lost = true;
      else if (v == me)
        ++tied;
    }
    if (lost) continue;
    // A split pot counts by share: a tie with two opponents makes tied 3 and adds 1/3.
    share += 1.0 / tied;
    if (tied == 1)
      ++wins;
    else
      ++ties;
  }
  EquityResult r;
  r.samples = samples;
  r.equity = share / samples;
  r.win = static_cast<double>(wins) / samples;
  r.tie = static_cast<double>(ties) / samples;
  return r;
}

}  // namespace cards
