/*
 * Turns the table's lists and figures into text framed by separators, and back. The payload
 * readers split the text, check the number of fields and parse them, and return std::nullopt if
 * any part fails, so a half-read value never reaches the caller. Lists of items end each item with
 * a separator, while payloads of a fixed size only put one between fields. Readers check form, not
 * meaning: any 32-bit number passes as a table id or deck index. The functions share no state and
 * need no order of calls.
 */
#include "table/table_messages.h"

#include <charconv>

namespace table_messages {
namespace {

// The result always has at least one part: empty text gives one empty part, and "4@" gives "4" and
// an empty one. split_terminated relies on this when it calls back(). The parts are views into the
// text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Items that each end with sep: the last part must be empty and is dropped.
std::optional<std::vector<std::string_view>> split_terminated(std::string_view text, char sep) {
  auto parts = split(text, sep);
  // Text after the last separator means a cut-off item, as in "0@12@40". Empty text passes and
  // leaves no parts.
  if (!parts.back().empty()) return std::nullopt;
  parts.pop_back();
  return parts;
}

// Three characters are enough for the longest codes, such as "10H".
bool valid_code(std::string_view code) {
  // Codes are read as they come (an unknown code finds no deck entry); they
  // only must not be able to break the framing.
  return !code.empty() && code.size() <= 3 && code.find_first_of("@$") == std::string_view::npos;
}

}  // namespace

std::string format_bool(bool b) {
  return b ? "True" : "False";
}

std::optional<bool> parse_bool(std::string_view text) {
  auto lower = [](std::string_view t) {
    std::string s(t);
    // Only A to Z are mapped, so the result does not depend on the locale.
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  };
  const std::string l = lower(text);
  if (l == "true") return true;
  if (l == "false") return false;
  return std::nullopt;
}

std::optional<int32_t> parse_int(std::string_view text) {
  // The longest 32-bit number, "-2147483648", has 11 characters.
  if (text.empty() || text.size() > 11) return std::nullopt;
  int32_t v = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, v);
  // ec reports text without digits and numbers out of range. ptr falls short of last when
  // something follows the digits: "1.0" stops at the point.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return v;
}

// --- hole cards ---

std::string write_hole_cards(const std::vector<HoleCardItem>& items) {
  std::string out;
  for (const auto& i : items)
    out += std::to_string(i.tableId) + "@" + std::to_string(i.card1) + "@" +
           std::to_string(i.card2) + "$";
  return out;
}

// Empty text is a valid empty list here, unlike in read_seat_list, because write_hole_cards writes
// an empty list as "".
std::optional<std::vector<HoleCardItem>> read_hole_cards(std::string_view text) {
  auto items = split_terminated(text, '$');
  if (!items) return std::nullopt;
  std::vector<HoleCardItem> out;
  for (std::string_view item : *items) {
    auto f = split(item, '@');
    if (f.size() != 3) return std::nullopt;
    auto t = parse_int(f[0]), a = parse_int(f[1]), b = parse_int(f[2]);
    if (!t || !a || !b) return std::nullopt;
    out.push_back({*t, *a, *b});
  }
  return out;
}

std::string write_community_cards(const std::array<int32_t, 5>& cards) {
  std::string out;
  for (size_t i = 0; i < cards.size(); ++i) {
    if (i) out += "@";
    out += std::to_string(cards[i]);
  }
  return out;
}

std::optional<std::array<int32_t, 5>> read_community_cards(std::string_view text) {
  // A trailing "@" would add an empty sixth part, so the count alone refuses it.
  auto f = split(text, '@');
  if (f.size() != 5) return std::nullopt;
  std::array<int32_t, 5> out{};
  for (size_t i = 0; i < 5; ++i) {
    auto v = parse_int(f[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

// --- seat lists ---

std::optional<std::string> write_seat_list(const std::vector<SeatItem>& items) {
  // An empty list must not become "", because read_seat_list refuses present text without items.
  if (items.empty()) return std::nullopt;
  std::string out;
  for (const auto& i : items)
    out += std::to_string(i.netId) + "@" + std::to_string(i.tableId) + "@" + i.card1 + "@" +
           i.card2 + "$";
  return out;
}

std::optional<std::vector<SeatItem>> read_seat_list(const std::optional<std::string>& text) {
  std::vector<SeatItem> out;
  if (!text) return out;
  auto items = split_terminated(*text, '$');
  if (!items || items->empty()) return std::nullopt;  // present text holds at least one item
  for (std::string_view item : *items) {
    auto f = split(item, '@');
    if (f.size() != 4) return std::nullopt;
    auto n = parse_int(f[0]), t = parse_int(f[1]);
    if (!n || !t || !valid_code(f[2]) || !valid_code(f[3])) return std::nullopt;
    // The codes are copied, since the parts are views into the caller's text.
    out.push_back({*n, *t, std::string(f[2]), std::string(f[3])});
  }
  return out;
}

std::optional<std::string> write_hand_list(const std::vector<int32_t>& ids) {
  if (ids.empty()) return std::nullopt;
  std::string out;
  for (int32_t id : ids) out += std::to_string(id) + "@";
  return out;
}

std::optional<std::vector<int32_t>> read_hand_list(const std::optional<std::string>& text) {
  std::vector<int32_t> out;
  if (!text) return out;
  auto parts = split_terminated(*text, '@');
  // Present text without ids is refused, so an empty list has one form only: absent text.
  if (!parts || parts->empty()) return std::nullopt;
  for (std::string_view p : *parts) {
    // An empty part, as in "0@@", fails here because parse_int refuses empty text.
    auto v = parse_int(p);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

// Codes are written as they come; one that is empty, too long or holds a separator makes
// read_community_codes refuse the whole text.
std::string write_community_codes(const std::array<std::string, 5>& codes) {
  std::string out;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i) out += "@";
    out += codes[i];
  }
  return out;
}

std::optional<std::array<std::string, 5>> read_community_codes(std::string_view text) {
  auto f = split(text, '@');
  if (f.size() != 5) return std::nullopt;
  std::array<std::string, 5> out;
  for (size_t i = 0; i < 5; ++i) {
    if (!valid_code(f[i])) return std::nullopt;
    out[i] = std::string(f[i]);
  }
  return out;
}

// --- figures and new seat ---

std::string write_table_figures(const TableFigures& f) {
  return std::to_string(f.smallbootTableId) + "@" + std::to_string(f.bigBootTableId) + "@" +
         std::to_string(f.roundNumber) + "@" + std::to_string(f.markerTableId) + "@" +
         std::to_string(f.potMoney) + "@" + std::to_string(f.turnIndex) + "@" +
         std::to_string(f.realTurnId) + "@" + format_bool(f.isRoundStared) + "@" +
         format_bool(f.IscardsDistributed) + "@" + format_bool(f.isRoundOver) + "@" +
         std::to_string(f.turnNumber) + "@" + std::to_string(f.currentStack) + "@" +
         std::to_string(f.privousStack) + "@" + std::to_string(f.paidSeats);
}

std::optional<TableFigures> read_table_figures(std::string_view text) {
  auto f = split(text, '@');
  if (f.size() != 14) return std::nullopt;
  // The numbers lie on both sides of the three booleans: n takes fields 0 to 6, m takes 10 to 13.
  std::optional<int32_t> n[7], m[4];
  for (int i = 0; i < 7; ++i) n[i] = parse_int(f[i]);
  for (int i = 0; i < 4; ++i) m[i] = parse_int(f[10 + i]);
  auto b7 = parse_bool(f[7]), b8 = parse_bool(f[8]), b9 = parse_bool(f[9]);
  for (auto& v : n)
    if (!v) return std::nullopt;
  for (auto& v : m)
    if (!v) return std::nullopt;
  if (!b7 || !b8 || !b9) return std::nullopt;
  // Values are matched by position, so the member order of TableFigures, the writer and this line
  // must change together. Two swapped numbers would still compile and parse.
  return TableFigures{*n[0], *n[1], *n[2], *n[3], *n[4], *n[5], *n[6],
                      *b7,   *b8,   *b9,   *m[0], *m[1], *m[2], *m[3]};
}

std::string write_new_seat(const NewSeat& s) {
  return std::to_string(s.netId) + "@" + std::to_string(s.tableId);
}

std::optional<NewSeat> read_new_seat(std::string_view text) {
  auto f = split(text, '@');
  if (f.size() != 2) return std::nullopt;
  auto n = parse_int(f[0]), t = parse_int(f[1]);
  if (!n || !t) return std::nullopt;
  return NewSeat{*n, *t};
}

}  // namespace table_messages
