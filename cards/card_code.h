// Card codes ("AS", "10H", "FF") and deck indices.
// A code is split from the end: the suit is the last character, the rank text
// is everything before it ("10" is the only two-character rank text).
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cards {

// Thrown when a rank text is neither "J", "Q", "K", "A" nor a decimal integer
// (the card back "FF" is the one such code the game holds).
class NumberFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kDeckSize = 53;
inline constexpr int kPlayingCards = 52;
inline constexpr int kCardBackIndex = 52;

// The deck table: deck index -> card code. Suits in the order D, C, H, S, each
// from 2 up to the ace, then the card back. Peers send deck indices, so this
// order is part of the table messages.
// clang-format off
inline constexpr std::array<std::string_view, kDeckSize> kDeckCodes = {
    "2D", "3D", "4D", "5D", "6D", "7D", "8D", "9D", "10D", "JD", "QD", "KD", "AD",
    "2C", "3C", "4C", "5C", "6C", "7C", "8C", "9C", "10C", "JC", "QC", "KC", "AC",
    "2H", "3H", "4H", "5H", "6H", "7H", "8H", "9H", "10H", "JH", "QH", "KH", "AH",
    "2S", "3S", "4S", "5S", "6S", "7S", "8S", "9S", "10S", "JS", "QS", "KS", "AS",
    "FF"};
// clang-format on

// Suit letters by suit position (deck index / 13 for a playing card).
inline constexpr std::array<char, 4> kSuitLetters = {'D', 'C', 'H', 'S'};

struct ParsedCard {
  int rank = 0;   // 2..14 for a playing card
  char suit = 0;  // the code's last character
};

// The suit letter: the code's last character. NumberFormatError for an empty code.
char suit_of(std::string_view code);
// The rank number: 11..14 for J, Q, K, A, otherwise the rank text read as a
// decimal integer. NumberFormatError when it is neither.
int rank_of(std::string_view code);
ParsedCard parse_card_code(std::string_view code);

// Deck index of a code, -1 when the code is not in the deck table.
int deck_index_of(std::string_view code);

}  // namespace cards
