// How a bot plays a turn: fold, check or pay (call, bet, raise, all in),
// from its hand's equity, the pot odds of what it must pay, and a style.
// Pure: the same situation, style and random draws give the same choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/random.h"

namespace bot {

enum class Style { tight, loose, aggressive };
std::optional<Style> parse_style(std::string_view text);
std::string_view style_name(Style s);

struct Situation {
  double equity = 0;         // expected share of the pot, 0..1
  int opponents = 1;         // other hands in the deal
  int32_t pot = 0;           // chips in the pot now
  int32_t min_pay = 0;       // the least a payment may be (the slider's minimum)
  int32_t max_pay = 0;       // the most (the slider's maximum)
  int32_t chips = 0;         // the own stack before paying; 0: not known
  bool can_check = false;    // passing without paying is allowed
  bool all_in_only = false;  // the stack cannot cover the stake: pay it all or fold
};

struct Decision {
  enum Kind { fold, check, pay } kind = fold;
  int32_t amount = 0;  // chips paid, min_pay..max_pay; 0 unless kind is pay
  friend bool operator==(const Decision&, const Decision&) = default;
};

Decision decide(const Situation& s, Style style, platform::SeededRandom& rng);

// A think delay in engine seconds: base with a uniform spread of
// +-spread (a share of base, 0..1), never below zero.
double think_delay(double base, double spread, platform::SeededRandom& rng);

}  // namespace bot
