// The text payloads of the table's remote calls, written and read by this one
// module on every client. "$" ends an item, "@" separates fields (and the
// entries of a flat list); numbers are decimal text; booleans are "True" or
// "False", read without regard to case. An empty list travels as absent text
// (std::nullopt), not as an empty string.
//
// Readers are strict: a payload that does not parse comes back as an error
// value and the caller changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace table_messages {

// --- scalars ---

std::string format_bool(bool b);                          // "True" / "False"
std::optional<bool> parse_bool(std::string_view text);    // any letter case
std::optional<int32_t> parse_int(std::string_view text);  // decimal, optional '-', 32-bit

// --- "DistributeCards" ---

// One item per entry of the master's deal list: table id, first and second card (deck indices).
struct HoleCardItem {
  int32_t tableId;
  int32_t card1;
  int32_t card2;
  friend bool operator==(const HoleCardItem&, const HoleCardItem&) = default;
};
std::string write_hole_cards(const std::vector<HoleCardItem>& items);  // "0@12@40$2@7@51$"
std::optional<std::vector<HoleCardItem>> read_hole_cards(std::string_view text);

// The five community cards (deck indices) joined by "@": "3@18@44@0@25".
std::string write_community_cards(const std::array<int32_t, 5>& cards);
std::optional<std::array<int32_t, 5>> read_community_cards(std::string_view text);

// --- "SyncFirstTime" ---

// A seat entry with its hole cards as card codes: "1@0@KD@2S$3@1@FF@FF$".
struct SeatItem {
  int32_t netId;
  int32_t tableId;
  std::string card1;
  std::string card2;
  friend bool operator==(const SeatItem&, const SeatItem&) = default;
};
std::optional<std::string> write_seat_list(const std::vector<SeatItem>& items);
// Absent text reads as the empty list.
std::optional<std::vector<SeatItem>> read_seat_list(const std::optional<std::string>& text);

// Table ids each followed by "@": "0@2@". Also the deal list of "syncPlayerList".
std::optional<std::string> write_hand_list(const std::vector<int32_t>& ids);
std::optional<std::vector<int32_t>> read_hand_list(const std::optional<std::string>& text);

// The five community card codes joined by "@": "FF@FF@FF@FF@FF" between deals.
std::string write_community_codes(const std::array<std::string, 5>& codes);
std::optional<std::array<std::string, 5>> read_community_codes(std::string_view text);

// The table figures, in their order on the wire; after the ten of the
// table come the turn number and what decides which turn calls a table
// accepts: the stake to call, the last payment and the seats that have paid
// in the deal (bit i for table id i).
struct TableFigures {
  int32_t smallbootTableId = 0;
  int32_t bigBootTableId = 0;
  int32_t roundNumber = 1;
  int32_t markerTableId = 0;
  int32_t potMoney = 0;
  int32_t turnIndex = 0;
  int32_t realTurnId = 0;
  bool isRoundStared = false;
  bool IscardsDistributed = false;
  bool isRoundOver = false;
  int32_t turnNumber = 0;  // the table's turn counter
  int32_t currentStack = 0;
  int32_t privousStack = 0;
  int32_t paidSeats = 0;  // bit i: table id i has paid in the deal in play
  friend bool operator==(const TableFigures&, const TableFigures&) = default;
};
std::string write_table_figures(const TableFigures& f);
std::optional<TableFigures> read_table_figures(std::string_view text);

// --- "AddNewPlayer" ---

// The newcomer's player number and table id: "4@3".
struct NewSeat {
  int32_t netId;
  int32_t tableId;
  friend bool operator==(const NewSeat&, const NewSeat&) = default;
};
std::string write_new_seat(const NewSeat& s);
std::optional<NewSeat> read_new_seat(std::string_view text);

// --- observed-state streams, in their order on the wire ---

// The table object's stream, written by the master client.
struct TableStream {
  float timer = 0;
};

// A seat object's stream, written by the seat's owner.
struct SeatStream {
  bool IsFiring = false;  // never set: the owner always sends false
  int32_t myChips = 0;
  int32_t avatarCount = 0;
  std::string myStatus;
  bool isElegible = false;
};

}  // namespace table_messages
