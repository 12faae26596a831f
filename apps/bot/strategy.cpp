#include "apps/bot/strategy.h"

#include <algorithm>
#include <cmath>

namespace bot {

namespace {

struct Profile {
  double call_margin;  // equity needed beyond the pot odds to pay the stake
  double raise_at;     // strength (equity against a fair share) from which it raises
  double bluff;        // chance of a raise without the strength
  double size;         // raise size as a share of the pot per unit of extra strength
  double stack_share;  // most of its stack it raises with, short of a near-certain hand
};

Profile profile_of(Style s) {
  switch (s) {
    case Style::tight:
      return {0.03, 1.6, 0.0, 0.5, 0.1};
    case Style::loose:
      return {-0.12, 1.75, 0.03, 0.4, 0.08};
    case Style::aggressive:
      return {-0.02, 1.25, 0.10, 1.0, 0.15};
  }
  return {0.05, 1.6, 0.0, 0.5, 0.2};
}

constexpr double kNearCertain = 0.9;  // equity from which the whole stack may go in
constexpr double kBigStake = 0.25;    // a stake above this share of the stack needs more
constexpr double kBigStakeMargin = 0.15;

double uniform01(platform::SeededRandom& rng) {
  return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53;
}

}  // namespace

std::optional<Style> parse_style(std::string_view text) {
  if (text == "tight") return Style::tight;
  if (text == "loose") return Style::loose;
  if (text == "aggressive") return Style::aggressive;
  return std::nullopt;
}

std::string_view style_name(Style s) {
  switch (s) {
    case Style::tight:
      return "tight";
    case Style::loose:
      return "loose";
    case Style::aggressive:
      return "aggressive";
  }
  return "?";
}

Decision decide(const Situation& s, Style style, platform::SeededRandom& rng) {
  const Profile p = profile_of(style);
  const int32_t lo = std::max<int32_t>(0, s.min_pay);
  const int32_t hi = std::max(lo, s.max_pay);
  const double fair = 1.0 / (std::max(1, s.opponents) + 1);
  const double strength = s.equity / fair;
  const double jitter = (uniform01(rng) - 0.5) * 0.04;  // keeps equal spots from playing alike

  // Putting most of the stack at risk asks for more than the pot odds alone.
  const bool big = s.chips > 0 && lo > kBigStake * s.chips;
  const double need_extra = big ? kBigStakeMargin : 0;
  const double odds = static_cast<double>(lo) / std::max<int32_t>(1, s.pot + lo);
  if (s.all_in_only) {
    if (s.equity + jitter >= odds + p.call_margin + need_extra) return {Decision::pay, lo};
    return {Decision::fold, 0};
  }

  const bool bluff = uniform01(rng) < p.bluff;
  if ((strength + jitter >= p.raise_at || bluff) && hi > lo) {
    // Raise by a share of the pot that grows with the strength beyond the threshold.
    const double extra = std::max(0.25, strength - p.raise_at + 0.5);
    double want = lo + p.size * extra * std::max<int32_t>(s.pot, lo);
    if (s.chips > 0 && s.equity < kNearCertain) want = std::min(want, p.stack_share * s.chips);
    const auto amount = static_cast<int32_t>(std::clamp<double>(std::round(want), lo, hi));
    if (!big || s.equity + jitter >= odds + p.call_margin + need_extra)
      return {Decision::pay, amount};
  }
  if (s.can_check) return {Decision::check, 0};
  if (s.equity + jitter >= odds + p.call_margin + need_extra) return {Decision::pay, lo};
  return {Decision::fold, 0};
}

double think_delay(double base, double spread, platform::SeededRandom& rng) {
  const double s = std::clamp(spread, 0.0, 1.0);
  return std::max(0.0, base * (1 + s * (2 * uniform01(rng) - 1)));
}

}  // namespace bot
