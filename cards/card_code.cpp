/*
 * Splits a card code from its end into a suit letter and a rank number, and finds deck indices by
 * scanning kDeckCodes. Text that cannot be parsed throws, while the lookup answers -1.
 */
#include "cards/card_code.h"

#include <charconv>

namespace cards {

char suit_of(std::string_view code) {
  if (code.empty()) throw NumberFormatError("empty card code");
  return code.back();
}

int rank_of(std::string_view code) {
  if (code.empty()) throw NumberFormatError("empty card code");
  const std::string_view text = code.substr(0, code.size() - 1);
  if (text == "J") return 11;
  if (text == "Q") return 12;
  if (text == "K") return 13;
  if (text == "A") return 14;
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first non-digit, so "1x" would pass as 1 without the ptr check. Ranges
  // are not checked: "1S" gives rank 1.
  if (text.empty() || ec != std::errc() || ptr != end)
    throw NumberFormatError("card code '" + std::string(code) + "': rank '" + std::string(text) +
                            "' is not a number");
  return value;
}

ParsedCard parse_card_code(std::string_view code) {
  return {rank_of(code), suit_of(code)};
}

int deck_index_of(std::string_view code) {
  for (int i = 0; i < kDeckSize; ++i)
    if (kDeckCodes[i] == code) return i;
  return -1;
}

}  // namespace cards
