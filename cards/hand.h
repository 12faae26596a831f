// The step-by-step hand evaluator: seven card codes -> the hand rank value,
// a double whose whole part is the category (0 high card .. 8 straight flush)
// and whose fraction holds the deciding rank numbers, two decimal digits each.
// Every client ranks every seat by itself, so the value must come out
// bit-identical everywhere: the additions below run in a fixed order on IEEE
// doubles, and the build forbids contraction into fused multiply-adds.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cards/card_code.h"
#include "cards/plain_double.h"

namespace cards {

class Hand {
 public:
  // Category names; a category's number is its position here.
  static constexpr std::array<std::string_view, 9> pokerHandsArray = {
      "HIGH_CARD", "PAIR",       "TWO_PAIR",       "THREE_OF_A_KIND", "STRAIGHT",
      "FLUSH",     "FULL_HOUSE", "FOUR_OF_A_KIND", "STRAIGHT_FLUSH"};

  // std::invalid_argument for fewer than seven codes. The codes are not parsed
  // here: a bad one (the card back "FF") fails getRank with NumberFormatError.
  explicit Hand(std::vector<std::string> cArray);

  // The hand rank value; logs "<category label><value>" as a debug line.
  double getRank();
  // The same value without the log line (tables and verification tools).
  double rank_value();

  // The codes the hand holds now: the seven given, or the flush cards once
  // the straight-flush check has narrowed them.
  const std::vector<std::string>& held_cards() const { return cards; }

 private:
  std::pair<double, std::string_view> evaluate();

  std::vector<int> cardsToSuitlessIntRanksList(const std::vector<std::string>& codes) const;
  std::string getFlushSuit() const;
  std::vector<std::string> getFlushCards(const std::string& flushSuit) const;
  double checkForFlush() const;
  double checkForStraight() const;
  double checkForStraightFlush();
  double checkForMultiples() const;

  // U: the distinct ranks of `cards`, highest first.
  std::vector<int> distinctRanksDescending() const;

  std::vector<std::string> cards;
};

// The category number of a category name (its position in pokerHandsArray).
int category_number(std::string_view name);
// The category test: the floor of value equals the named category's number.
bool is_category(double value, std::string_view name);

// A hand rank value as plain decimal text: the shortest digits that read back
// as the same double, never in exponent form ("8.14", "8.059999999999999").
std::string rank_value_text(double value);

}  // namespace cards
