/*
 * Measures decide by its habits instead of by single answers: spot builds a situation, mix runs it
 * 1,000 times from a fixed seed, and the tests bound the share of each outcome. The fixed seed
 * makes a failure repeat exactly. The all-in and think-delay tests skip mix and draw from
 * generators of their own.
 */
#include "apps/bot/strategy.h"

#include <gtest/gtest.h>

namespace bot {
namespace {

// Leaves chips at 0, which means not known, and all_in_only false; a test that needs the all-in
// case sets the flag itself.
Situation spot(double equity, int32_t pot, int32_t min_pay, int32_t max_pay, bool can_check,
               int opponents = 1) {
  Situation s;
  s.equity = equity;
  s.opponents = opponents;
  s.pot = pot;
  s.min_pay = min_pay;
  s.max_pay = max_pay;
  s.can_check = can_check;
  return s;
}

// The share of 1,000 decisions of each kind.
struct Mix {
  double fold = 0, check = 0, pay_min = 0, raise = 0;
};
Mix mix(const Situation& s, Style style) {
  // A fresh generator for each call keeps a result independent of the mixes taken before it.
  platform::SeededRandom rng(11);
  Mix m;
  for (int i = 0; i < 1000; ++i) {
    const Decision d = decide(s, style, rng);
    EXPECT_TRUE(d.kind != Decision::pay || (d.amount >= s.min_pay && d.amount <= s.max_pay))
        << d.amount;
    // A kind that never occurs stays exactly 0, so tests may compare with 0. A sum of many 0.001
    // steps can be off by rounding, so large shares are checked with bounds.
    if (d.kind == Decision::fold) m.fold += 0.001;
    if (d.kind == Decision::check) m.check += 0.001;
    // When min_pay equals max_pay, a payment within the bounds can only land here, and raise stays
    // 0.
    if (d.kind == Decision::pay && d.amount == s.min_pay) m.pay_min += 0.001;
    if (d.kind == Decision::pay && d.amount > s.min_pay) m.raise += 0.001;
  }
  return m;
}

TEST(Strategy, NeverFoldsWhenACheckIsFree) {
  for (Style st : {Style::tight, Style::loose, Style::aggressive})
    EXPECT_EQ(mix(spot(0.05, 600, 200, 2000, true, 3), st).fold, 0) << style_name(st);
}

TEST(Strategy, PaysWhenTheEquityBeatsThePotOddsAndFoldsWhenFarBelow) {
  // 200 to pay into 600: the pot odds are 0.25.
  for (Style st : {Style::tight, Style::loose, Style::aggressive}) {
    EXPECT_EQ(mix(spot(0.45, 600, 200, 200, false), st).fold, 0) << style_name(st);
    EXPECT_GT(mix(spot(0.05, 600, 200, 200, false), st).fold, 0.9) << style_name(st);
  }
}

TEST(Strategy, StylesDifferWhereTheyShould) {
  // A marginal price: the loose bot pays what the tight one folds.
  const Situation marginal = spot(0.22, 600, 200, 200, false);
  // Equity 0.22 lies just under the price of 200 / (600 + 200) = 0.25, so the style decides the
  // outcome.
  EXPECT_GT(mix(marginal, Style::tight).fold, 0.9);
  EXPECT_GT(mix(marginal, Style::loose).pay_min, 0.9);
  // A good but not great hand: the aggressive bot raises, the tight one checks.
  const Situation good = spot(0.68, 400, 200, 2000, true);
  EXPECT_GT(mix(good, Style::aggressive).raise, 0.9);
  EXPECT_GT(mix(good, Style::tight).check, 0.9);
}

TEST(Strategy, StrongHandsRaiseWithinTheSlider) {
  for (Style st : {Style::tight, Style::loose, Style::aggressive}) {
    const Mix m = mix(spot(0.95, 1000, 200, 1500, false), st);
    EXPECT_GT(m.raise, 0.9) << style_name(st);
  }
  // With nothing above the minimum to choose, a raise is a payment of the minimum.
  EXPECT_GT(mix(spot(0.95, 1000, 300, 300, false), Style::aggressive).pay_min, 0.99);
}

TEST(Strategy, AllInOnlyPaysTheWholeStackOrFolds) {
  Situation s = spot(0.6, 800, 150, 150, false);
  s.all_in_only = true;
  platform::SeededRandom rng(3);
  EXPECT_EQ(decide(s, Style::tight, rng), (Decision{Decision::pay, 150}));
  s.equity = 0.02;
  EXPECT_EQ(decide(s, Style::aggressive, rng).kind, Decision::fold);
}

TEST(Strategy, ThinkDelaysSpreadAroundTheBase) {
  platform::SeededRandom rng(5);
  double lo = 1e9, hi = 0;
  for (int i = 0; i < 1000; ++i) {
    const double d = think_delay(2.0, 0.5, rng);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  // A base of 2.0 with a spread of 0.5 allows 2.0 +- 1.0, so 1.0 to 3.0. The tighter limits 1.1
  // and 2.9 prove that the draws reach close to both ends.
  EXPECT_GE(lo, 1.0);
  EXPECT_LE(hi, 3.0);
  EXPECT_LT(lo, 1.1);
  EXPECT_GT(hi, 2.9);
  EXPECT_EQ(think_delay(2.0, 0, rng), 2.0);
}

TEST(Strategy, StylesReadBackFromTheirNames) {
  for (Style st : {Style::tight, Style::loose, Style::aggressive})
    EXPECT_EQ(parse_style(style_name(st)), st);
  EXPECT_EQ(parse_style("reckless"), std::nullopt);
}

}  // namespace
}  // namespace bot
