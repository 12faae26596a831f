// Round trips and refusals of the table's text payloads.
#include "table/table_messages.h"

#include <gtest/gtest.h>

namespace table_messages {
namespace {

// Comparing with literal text pins the wire format; a round trip alone would still pass if writer
// and reader changed in the same way.
TEST(TableMessages, HoleCardsMatchTheWireExampleAndRoundTrip) {
  const std::vector<HoleCardItem> items{{0, 12, 40}, {2, 7, 51}};
  EXPECT_EQ(write_hole_cards(items), "0@12@40$2@7@51$");
  EXPECT_EQ(read_hole_cards("0@12@40$2@7@51$"), items);
  EXPECT_EQ(write_hole_cards({}), "");
  // For hole cards "" is the empty list, while seat and hand lists use absent text.
  EXPECT_EQ(read_hole_cards(""), std::vector<HoleCardItem>{});
}

TEST(TableMessages, CommunityCardsAreFiveIndicesWithoutATrailingSeparator) {
  const std::array<int32_t, 5> cards{3, 18, 44, 0, 25};
  EXPECT_EQ(write_community_cards(cards), "3@18@44@0@25");
  EXPECT_EQ(read_community_cards("3@18@44@0@25"), cards);
}

TEST(TableMessages, SeatListMatchesTheWireExampleAndAnEmptyListIsAbsent) {
  const std::vector<SeatItem> seats{{1, 0, "KD", "2S"}, {3, 1, "FF", "FF"}};
  EXPECT_EQ(write_seat_list(seats), std::optional<std::string>("1@0@KD@2S$3@1@FF@FF$"));
  EXPECT_EQ(read_seat_list(std::string("1@0@KD@2S$3@1@FF@FF$")), seats);
  EXPECT_EQ(write_seat_list({}), std::nullopt);
  EXPECT_EQ(read_seat_list(std::nullopt), std::vector<SeatItem>{});
}

// The last id also carries its separator, which lets the reader tell a full list from a cut one.
TEST(TableMessages, HandListEndsEachIdWithASeparatorAndAnEmptyListIsAbsent) {
  EXPECT_EQ(write_hand_list({0, 2}), std::optional<std::string>("0@2@"));
  EXPECT_EQ(read_hand_list(std::string("0@2@")), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(write_hand_list({}), std::nullopt);
  EXPECT_EQ(read_hand_list(std::nullopt), std::vector<int32_t>{});
}

TEST(TableMessages, CommunityCodesBetweenDealsAreFiveCardBacks) {
  const std::array<std::string, 5> backs{"FF", "FF", "FF", "FF", "FF"};
  EXPECT_EQ(write_community_codes(backs), "FF@FF@FF@FF@FF");
  // "10H" covers the longest code length the reader accepts.
  EXPECT_EQ(read_community_codes("10H@AS@FF@FF@FF"),
            (std::array<std::string, 5>{"10H", "AS", "FF", "FF", "FF"}));
}

TEST(TableMessages, TableFiguresCarryTheTenFieldsThenTheTurnAndTheStakes) {
  // Seats 0 and 2 have paid; 300 to call, the last payment 300.
  const TableFigures mid{1, 1, 2, 0, 600, 1, 1, true, true, false, 7, 300, 300, 5};
  EXPECT_EQ(write_table_figures(mid), "1@1@2@0@600@1@1@True@True@False@7@300@300@5");
  EXPECT_EQ(read_table_figures("1@1@2@0@600@1@1@True@True@False@7@300@300@5"), mid);
  const TableFigures between{};
  // The tail checked here is the three booleans followed by turnNumber, currentStack, privousStack
  // and paidSeats, all at their defaults.
  EXPECT_TRUE(write_table_figures(between).ends_with("False@False@False@0@0@0@0"));
  // The same figures with mixed-case booleans must read as equal to mid.
  EXPECT_EQ(read_table_figures("1@1@2@0@600@1@1@true@TRUE@false@7@300@300@5"), mid);
}

TEST(TableMessages, NewSeatIsNumberThenTableId) {
  EXPECT_EQ(write_new_seat({4, 3}), "4@3");
  EXPECT_EQ(read_new_seat("4@3"), (NewSeat{4, 3}));
}

TEST(TableMessages, BooleansReadWithoutRegardToCase) {
  for (const char* t : {"True", "true", "TRUE", "tRuE"}) EXPECT_EQ(parse_bool(t), true) << t;
  for (const char* f : {"False", "false", "FALSE"}) EXPECT_EQ(parse_bool(f), false) << f;
  // "True " fails because the whole text is compared, without trimming.
  for (const char* bad : {"", "yes", "1", "True "}) EXPECT_EQ(parse_bool(bad), std::nullopt) << bad;
  EXPECT_EQ(format_bool(true), "True");
  EXPECT_EQ(format_bool(false), "False");
}

TEST(TableMessages, IntegersAreStrictDecimalWithinThirtyTwoBits) {
  // Both ends of the range must parse; the lower one also uses the full 11 characters that
  // parse_int allows.
  EXPECT_EQ(parse_int("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_int("2147483647"), INT32_MAX);
  // "2147483648" is short enough to pass the length check and is refused for its range instead.
  for (const char* bad : {"", "2147483648", "+1", " 1", "1 ", "1.0", "0x10", "abc", "--1"})
    EXPECT_EQ(parse_int(bad), std::nullopt) << bad;
}

// Payloads a faulty or hostile peer could send: each must be refused whole.
TEST(TableMessages, MalformedPayloadsAreRefused) {
  // "$" and the second "$" of "0@12@40$$" each end an empty item, which splits into one field
  // instead of three.
  for (const char* bad : {"0@12@40", "0@12$", "0@12@40@1$", "a@1@2$", "0@12@40$$", "$"})
    EXPECT_EQ(read_hole_cards(bad), std::nullopt) << bad;
  for (const char* bad : {"1@2@3@4", "1@2@3@4@5@6", "1@2@x@4@5", "1@2@3@4@5@"})
    EXPECT_EQ(read_community_cards(bad), std::nullopt) << bad;
  // "" is refused because only absent text stands for no seats. "KDKD" is one character too long
  // for a code, and "@@" leaves the first code empty.
  for (const char* bad : {"", "1@0@KD$", "1@0@KD@2S", "x@0@KD@2S$", "1@0@@2S$", "1@0@KDKD@2S$"})
    EXPECT_EQ(read_seat_list(std::string(bad)), std::nullopt) << bad;
  // "0@2" lacks the closing separator, while "0@@" holds an empty id.
  for (const char* bad : {"", "0@2", "0@@", "a@"})
    EXPECT_EQ(read_hand_list(std::string(bad)), std::nullopt) << bad;
  for (const char* bad : {"FF@FF@FF@FF", "FF@FF@FF@FF@FF@FF", "FF@@FF@FF@FF"})
    EXPECT_EQ(read_community_codes(bad), std::nullopt) << bad;
  // In order: eleven fields, a word that is no boolean, fifteen fields, and fourteen fields with a
  // letter in place of privousStack.
  for (const char* bad :
       {"1@1@2@0@600@1@1@True@True@False@7", "1@1@2@0@600@1@1@True@True@Maybe@7@0@0@0",
        "1@1@2@0@600@1@1@True@True@False@7@0@0@0@0", "1@1@2@0@600@1@1@True@True@False@7@0@x@0"})
    EXPECT_EQ(read_table_figures(bad), std::nullopt) << bad;
  // "4@" and "@3" do split into two fields, so it is the empty number that refuses them, not the
  // count.
  for (const char* bad : {"4", "4@", "4@3@1", "@3"})
    EXPECT_EQ(read_new_seat(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace table_messages
