/*
 * Ranks a hand of card codes as one double: the whole part is the category's number and the
 * fraction orders hands within the category. getRank and rank_value both go through evaluate,
 * which asks the check functions in turn and returns the first category that fits. The flush and
 * straight checks answer -1 when they find nothing, while checkForMultiples returns a value for
 * whatever is left, down to the high card. The checks share the member `cards`, which
 * checkForStraightFlush may cut down to the flush suit, so their order matters.
 */
#include "cards/hand.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "platform/log.h"

namespace cards {
namespace {

// value <- value + r / d, then d <- d * 100; d runs 100, 1e4, 1e6, ... (all exact).
void add_rank(double& value, double& d, int rank) {
  // Each rank gets two decimal places, enough for 14, so a lower card never carries into a higher
  // card's place. The evaluator tests compare results bit for bit, so even a regrouping of this
  // arithmetic that changes the last bit matters.
  value = value + static_cast<double>(rank) / d;
  d = d * 100.0;
}

bool contains(const std::vector<int>& list, int rank) {
  return std::find(list.begin(), list.end(), rank) != list.end();
}

// Adds the ranks of u (highest first) that are not in `used`, stopping after
// `count` of them or when u ends.
void add_other_ranks(double& value, double& d, const std::vector<int>& u,
                     const std::vector<int>& used, int count) {
  // u holds each rank once, so a rank that occurs twice in the hand still counts as a single
  // kicker.
  for (size_t i = 0; i < u.size() && count > 0; ++i)
    if (!contains(used, u[i])) {
      add_rank(value, d, u[i]);
      --count;
    }
}

}  // namespace

// The position in pokerHandsArray is the category's number, so the order of that array sets the
// order of all hand values.
int category_number(std::string_view name) {
  const auto& names = Hand::pokerHandsArray;
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end())
    throw std::invalid_argument("unknown hand category '" + std::string(name) + "'");
  return static_cast<int>(it - names.begin());
}

// Works because fractions stay below 0.15; the -1 of a failed check matches no category, as
// positions start at 0.
bool is_category(double value, std::string_view name) {
  return std::floor(value) == static_cast<double>(category_number(name));
}

std::string rank_value_text(double value) {
  // With no precision given, to_chars writes the shortest fixed text that reads back as the same
  // double. "nan" is also the answer if the text does not fit the buffer.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "nan";
  return std::string(buf, end);
}

// The size test must read `cards`, since cArray has already been moved from. More than seven codes
// are accepted.
Hand::Hand(std::vector<std::string> cArray) : cards(std::move(cArray)) {
  if (cards.size() < 7)
    throw std::invalid_argument("a hand needs seven card codes, got " +
                                std::to_string(cards.size()));
}

double Hand::getRank() {
  const auto [value, label] = evaluate();
  platform::log_debug("{}{}", label, rank_value_text(value));
  return value;
}

// Takes the same path as getRank without the log line. It is not const because evaluate may narrow
// `cards`.
double Hand::rank_value() {
  return evaluate().first;
}

std::pair<double, std::string_view> Hand::evaluate() {
  // Each check runs once, in this order; the straight-flush check may narrow
  // `cards` before the others run.
  const double straightFlush = checkForStraightFlush();
  if (is_category(straightFlush, "STRAIGHT_FLUSH")) return {straightFlush, "Straight Flush Rank: "};
  // Computed once but consulted on both sides of the flush and straight checks, because those two
  // categories rank between a full house and three of a kind.
  const double multiples = checkForMultiples();
  if (is_category(multiples, "FOUR_OF_A_KIND")) return {multiples, "4 of a Kind Rank: "};
  if (is_category(multiples, "FULL_HOUSE")) return {multiples, "Full House Rank: "};
  const double flush = checkForFlush();
  if (is_category(flush, "FLUSH")) return {flush, "Flush Rank: "};
  const double straight = checkForStraight();
  if (is_category(straight, "STRAIGHT")) return {straight, "Straight Rank: "};
  if (is_category(multiples, "THREE_OF_A_KIND")) return {multiples, "3 of a Kind Rank: "};
  if (is_category(multiples, "TWO_PAIR")) return {multiples, "2 Pair Rank: "};
  if (is_category(multiples, "PAIR")) return {multiples, "1 Pair Rank: "};
  return {multiples, "High Card Rank: "};
}

std::vector<int> Hand::cardsToSuitlessIntRanksList(const std::vector<std::string>& codes) const {
  std::vector<int> ranks;
  ranks.reserve(codes.size());
  for (const std::string& code : codes) ranks.push_back(rank_of(code));
  return ranks;
}

std::vector<int> Hand::distinctRanksDescending() const {
  std::vector<int> u = cardsToSuitlessIntRanksList(cards);
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(u.begin(), u.end(), std::greater<>());
  u.erase(std::unique(u.begin(), u.end()), u.end());
  return u;
}

// Sorting puts equal suits side by side, so each group's length is its count. "N" means no suit
// has five cards; among seven cards at most one suit can.
std::string Hand::getFlushSuit() const {
  std::vector<char> suits;
  suits.reserve(cards.size());
  for (const std::string& code : cards) suits.push_back(suit_of(code));
  std::sort(suits.begin(), suits.end());
  std::string result = "N";
  for (size_t i = 0; i < suits.size();) {
    size_t j = i;
    while (j < suits.size() && suits[j] == suits[i]) ++j;
    if (j - i >= 5) result = std::string(1, suits[i]);
    i = j;
  }
  return result;
}

std::vector<std::string> Hand::getFlushCards(const std::string& flushSuit) const {
  std::vector<std::string> out;
  for (const std::string& code : cards)
    if (flushSuit.size() == 1 && suit_of(code) == flushSuit[0]) out.push_back(code);
  return out;
}

double Hand::checkForFlush() const {
  const std::string suit = getFlushSuit();
  if (suit == "N") return -1;
  std::vector<int> ranks = cardsToSuitlessIntRanksList(getFlushCards(suit));
  std::sort(ranks.begin(), ranks.end(), std::greater<>());
  double value = category_number("FLUSH");
  double d = 100;
  // Only the five highest count. K Q 10 8 6 4 2 of one suit adds 0.1312100806, and the 4 and 2 are
  // ignored.
  for (size_t i = 0; i < ranks.size() && i < 5; ++i) add_rank(value, d, ranks[i]);
  return value;
}

double Hand::checkForStraight() const {
  std::vector<int> ranks = distinctRanksDescending();
  if (contains(ranks, 14) && contains(ranks, 2) && contains(ranks, 3) && contains(ranks, 4) &&
      contains(ranks, 5)) {
    // Giving up the high ace loses nothing with seven cards: holding both A-5 and 10-A would take
    // nine ranks.
    ranks.erase(std::find(ranks.begin(), ranks.end(), 14));
    ranks.push_back(1);  // the ace counts as 1 only
  }
  std::sort(ranks.begin(), ranks.end());
  if (ranks.size() < 2) return -1;
  int run = 1;
  int top = -1;
  for (size_t i = 1; i < ranks.size(); ++i) {
    if (ranks[i] == ranks[i - 1] + 1) {
      ++run;
      // Overwritten as the run grows, so the highest straight wins: A 2 3 4 5 6 Q sets top to 5,
      // then 6, and adds 0.06. Repeated ranks would reset the run, hence the distinct list.
      if (run >= 5) top = ranks[i];
    } else {
      run = 1;
    }
  }
  if (top < 0) return -1;
  return static_cast<double>(top) / 100 + category_number("STRAIGHT");
}

double Hand::checkForStraightFlush() {
  if (!is_category(checkForFlush(), "FLUSH")) return -1;
  if (!is_category(checkForStraight(), "STRAIGHT")) return -1;
  // The straight may have used other suits, so it is looked for again among the flush cards alone.
  // `cards` stays narrowed even if none is found; with seven cards this hides no better hand,
  // since five different flush ranks leave no room for four of a kind or a full house.
  cards = getFlushCards(getFlushSuit());
  const double s = checkForStraight();
  if (s == -1) return -1;
  // Keeps the fraction and swaps the category: an ace-high straight's 0.14 becomes 8.14.
  return (s - category_number("STRAIGHT")) + category_number("STRAIGHT_FLUSH");
}

double Hand::checkForMultiples() const {
  const std::vector<int> all = cardsToSuitlessIntRanksList(cards);
  const std::vector<int> u = distinctRanksDescending();
  std::vector<int> pairs;   // P, highest first
  std::vector<int> threes;  // T, highest first
  int four = -1;            // F
  bool twoPairsSeen = false;
  bool twoThreesSeen = false;
  // u runs from high to low, so pairs and threes fill highest first and their element 0 is the
  // best one.
  for (int rank : u) {
    const auto n = std::count(all.begin(), all.end(), rank);
    if (n == 2) {
      pairs.push_back(rank);
      if (pairs.size() > 1) twoPairsSeen = true;
    } else if (n == 3) {
      threes.push_back(rank);
      if (threes.size() == 2) twoThreesSeen = true;
    } else if (n == 4) {
      four = rank;
    }
  }

  // Tested before the full house, since four kings and three nines also fill `threes`. The kicker
  // is the highest other rank however often it occurs: 0.13 + 0.0009.
  if (four != -1) {
    double value = static_cast<double>(four) / 100 + category_number("FOUR_OF_A_KIND");
    for (int rank : u)
      if (rank != four) {
        value = value + static_cast<double>(rank) / 10000;
        break;
      }
    return value;
  }

  double d = 100;
  if (twoThreesSeen || (!threes.empty() && !pairs.empty())) {
    double value = category_number("FULL_HOUSE");
    // Of two threes the lower serves as the pair; with one three and two pairs, the higher pair is
    // taken.
    if (threes.size() == 2) {
      add_rank(value, d, threes[0]);
      add_rank(value, d, threes[1]);
    } else {
      add_rank(value, d, threes[0]);
      add_rank(value, d, pairs[0]);
    }
    return value;
  }
  if (threes.size() == 1) {
    double value = static_cast<double>(threes[0]) / 100 + category_number("THREE_OF_A_KIND");
    // The three already took the first two decimals, so the kickers start at the next two.
    d = 10000;
    add_other_ranks(value, d, u, {threes[0]}, 2);
    return value;
  }
  if (twoPairsSeen) {
    double value = category_number("TWO_PAIR");
    // K K 9 9 5 5 3 keeps the kings and nines; the 5 is then no longer in the used list and beats
    // the 3 as kicker, giving 0.130905.
    if (pairs.size() == 3) pairs.pop_back();  // the lowest pair may be the kicker
    for (int rank : pairs) add_rank(value, d, rank);
    add_other_ranks(value, d, u, pairs, 1);
    return value;
  }
  if (pairs.size() == 1) {
    double value = static_cast<double>(pairs[0]) / 100 + category_number("PAIR");
    d = 10000;
    add_other_ranks(value, d, u, pairs, 3);
    return value;
  }
  // Also reached by flushes and straights without a repeated rank; evaluate returns those before
  // it uses this value.
  double value = category_number("HIGH_CARD");
  add_other_ranks(value, d, u, {}, 5);
  return value;
}

}  // namespace cards
