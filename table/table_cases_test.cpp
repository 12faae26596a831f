// The seat's panel, the winner text and the split of the pot, case by case.
#include <gtest/gtest.h>

#include <cmath>

#include "table/table_test_world.h"

namespace table {
namespace {

using testing::act;
using testing::dealt;
using testing::on_turn;
using testing::TablePlayer;
using testing::TableWorld;

// The caption is a label on the button's first child, so this lookup depends on the button's place
// in the scene tree.
std::string call_label(TableManager& tm) {
  return tm.callButton->game_object().child(0)->get_component<platform::Label>()->text();
}

// Sets every table's board and hole cards (by table id), as a dealt deal would.
void rig(TableWorld& w, const std::vector<std::pair<std::string, std::string>>& holes,
         const std::array<const char*, 5>& board) {
  // Each client has its own table and its own lists, so the same cards are written into all of
  // them. The holes are indexed by table id and need a pair for every id in the list.
  for (auto& p : w.players()) {
    auto& tm = *p->tm();
    for (size_t i = 0; i < 5; ++i) tm.commonCards[i] = cards::find_card(*tm.cards, board[i]);
    for (auto& e : tm.currentPlayersList) {
      e->card1 = cards::find_card(*tm.cards, holes[static_cast<size_t>(e->tableId)].first);
      e->card2 = cards::find_card(*tm.cards, holes[static_cast<size_t>(e->tableId)].second);
    }
  }
}

// From the second betting round on (the first owes the big boot, so nobody
// may check in it), every seat on turn checks until the deal ends everywhere.
void check_to_the_end(TableWorld& w) {
  // The round is set on each client's own table, as a check has to be allowed wherever the turn
  // goes.
  for (auto& p : w.players()) p->tm()->roundNumber = 2;
  // The bound of 40 keeps a deal that does not end from looping for good. The loop watches the
  // first client only; the wait below covers the others.
  for (int i = 0; i < 40 && !w[0].tm()->isRoundOver; ++i) act(w, 0);
  ASSERT_TRUE(w.step_until(
      [&] {
        for (auto& q : w.players())
          if (!q->tm()->isRoundOver) return false;
        return true;
      },
      50));
}

// `lo` and `hi` are the ends expected of the slider, which must also stand at `lo` once the panel
// is set.
struct PanelCase {
  const char* name;
  int32_t round, currentStack, privousStack, chips;
  bool check_enabled;
  const char* label;
  float lo, hi;
};

// The upper end grows by ten small boots a round and is capped by the chips: round 3 would allow
// 30 * 100 = 3000, but 2000 chips give 2000. The lower end is the last payment, here
// `privousStack`, unless the chips are fewer: with 250 chips against 300 both ends are 250 and the
// label is "All-In".
TEST(TablePanel, ThePanelSetsItsButtonsAndSliderByTheBettingRound) {
  // Small boot 100; the check button starts enabled and only the panel changes it.
  const PanelCase cases[] = {
      {"round 1, nothing to call", 1, 0, 200, 5000, false, "Bet", 200, 1000},
      {"round 1, a stake to call", 1, 200, 200, 5000, false, "Call", 200, 1000},
      {"round 2, a stake to call", 2, 300, 300, 5000, false, "Call", 300, 2000},
      {"round 3, nothing to call, chips below 30 boots", 3, 0, 200, 2000, true, "Bet", 200, 2000},
      {"round 4, nothing to call", 4, 0, 400, 5000, true, "Bet", 400, 4000},
      {"round 2, chips below the last payment", 2, 0, 300, 250, true, "All-In", 250, 250},
      {"chips below the stake to call", 1, 200, 200, 150, true, "All-In", 150, 150},
  };
  // One dealt world serves all the cases, because each case overwrites the figures it depends on.
  TableWorld w;
  w.seat("a", 5000);
  w.seat("b", 5000);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 400));
  TablePlayer& p = *on_turn(w);
  auto& tm = *p.tm();
  auto& seat = *p.seat();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tm.roundNumber = c.round;
    tm.currentStack = c.currentStack;
    tm.privousStack = c.privousStack;
    seat.myChips = c.chips;
    // What the case before left behind is wiped first. With the panel closed, the flag down and
    // the check button enabled, the expectations below can only be met by this call.
    seat.myStatus.clear();
    seat.isActionPanelSet = false;
    tm.checkButton->set_interactable(true);
    tm.actionPanel->set_active(false);
    seat.ActionPanelSetting();
    EXPECT_TRUE(tm.actionPanel->active_self());
    EXPECT_EQ(tm.checkButton->interactable(), c.check_enabled);
    EXPECT_EQ(call_label(tm), c.label);
    EXPECT_EQ(tm.raiseSlider->min_value(), c.lo);
    EXPECT_EQ(tm.raiseSlider->max_value(), c.hi);
    EXPECT_EQ(tm.raiseSlider->value(), c.lo);
    EXPECT_EQ(tm.RaiseValue_Text->text(), std::to_string(static_cast<int>(c.lo)));
    EXPECT_TRUE(seat.isActionPanelSet);
  }
}

struct SliderCase {
  const char* name;
  int32_t currentStack;
  float value;
  const char* label;
  int32_t paid;  // what the call button then pays
};

// The slider runs from 200 to 1000 here. At the minimum the label depends on whether there is a
// stake to call, above it the label is "Raise", and at the top "All-In". Halves go to the even
// neighbour, so 250.5 pays 250 and 251.5 pays 252. A value of 999.6 pays 1000, the whole stack,
// and is labelled accordingly.
TEST(TablePanel, TheSliderNamesThePaymentAndThePressPaysItRoundedHalfToEven) {
  const SliderCase cases[] = {
      {"at the minimum, nothing to call", 0, 200, "Bet", 200},
      {"at the minimum, a stake to call", 200, 200, "Call", 200},
      {"above the minimum", 0, 250.5f, "Raise", 250},
      {"a half rounds to the even neighbour", 0, 251.5f, "Raise", 252},
      {"at the whole stack", 0, 1000, "All-In", 1000},
      {"dragged to just short of the whole stack: it pays the whole stack", 0, 999.6f, "All-In",
       1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A press really pays, so each case needs a world of its own.
    TableWorld w;
    w.seat("a", 5000);
    w.seat("b", 1200);
    ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 400));
    TablePlayer& p = *on_turn(w);
    auto& tm = *p.tm();
    // No step runs between this wait and the press, so the press meets the chips, stake and slider
    // values set by hand below.
    ASSERT_TRUE(w.step_until([&] { return p.seat()->isActionPanelSet; }, 50));
    // The first seat on turn of two holds what is left after its small boot.
    p.seat()->myChips = 1000;
    tm.currentStack = c.currentStack;
    tm.raiseSlider->set_min_value(200);
    tm.raiseSlider->set_max_value(1000);
    tm.raiseSlider->set_value(c.value);
    tm.OnRaiseSlider();
    EXPECT_EQ(call_label(tm), c.label);
    tm.OncallButton();
    // One payment has to show in three places: the seat's chips, the player's stored chips and the
    // last change reported to the account.
    EXPECT_EQ(p.seat()->myChips, 1000 - c.paid);
    EXPECT_EQ(p.chips(), 1000 - c.paid);
    EXPECT_EQ(p.account.chipChanges.back(), -c.paid);
    EXPECT_EQ(p.seat()->myStatus, c.label);
    w.step(10);
    // The pot already holds the two boots, 100 + 200, so a payment of 252 makes 552. It is read on
    // the first client's table, after steps that let the turn call go through the room.
    EXPECT_EQ(w[0].tm()->potMoney, 300 + c.paid);
  }
}

struct RankText {
  double rank;
  const char* text;
};

// The whole part of the rank names the hand, with one extra border at 8.14 between the straight
// flush and the royal one. The cases stand on both sides of the borders, such as 7.9999 and 8.0,
// and a negative rank gives an empty text.
TEST(TableShowdown, TheWinnerTextNamesTheHandFromItsRankValue) {
  const RankText cases[] = {
      {8.14, " with Royal Flush"},
      {8.15, " with Royal Flush"},
      {8.1399999, " with Straight Flush"},
      {8.1, " with Straight Flush"},
      {8.0, " with Straight Flush"},
      {7.9999, " with 4 of a Kind"},
      {7.0, " with 4 of a Kind"},
      {6.1413, " with Full House"},
      {5.0, " with Flush"},
      {4.05, " with Straight"},
      {3.02, " with 3 of a Kind"},
      {2.1413, " with 2 Pair"},
      {1.0, " with 1 Pair"},
      {0.0, " with High Card"},
      {-0.01, ""},
  };
  // The texts are C strings, so they are compared by content; a plain equality check would compare
  // pointers.
  for (const auto& c : cases) EXPECT_STREQ(hand_description(c.rank), c.text) << c.rank;
}

// `winners` must be in ascending order, as it is compared with the table's list element by
// element.
struct ShowdownCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> holes;  // by table id
  std::array<const char*, 5> board;
  int32_t pot;
  std::vector<int32_t> winners;
  const char* text;
};

// In the first case the board itself is the royal flush, so all three tie: 1000 / 3 pays 333 each
// and one chip goes to nobody. In the second, kings and nines beat nines and twos. In the third,
// the nine of hearts completes a king-high straight flush.
TEST(TableShowdown, TheBestHandsShareThePotAndTheOddChipsArePaidToNoOne) {
  const ShowdownCase cases[] = {
      {"three equal hands split 1,000",
       {{"2C", "3D"}, {"2D", "3H"}, {"2H", "3C"}},
       {"AS", "KS", "QS", "JS", "10S"},
       1000,
       {0, 1, 2},
       "Winner is p0 and p1 and p2 with Royal Flush"},
      {"the higher of two pairs of pairs",
       {{"2C", "7D"}, {"KD", "4H"}, {"3C", "8H"}},
       {"KS", "9S", "9D", "2D", "5C"},
       1000,
       {1},
       "Winner is p1 with 2 Pair"},
      {"a straight flush below the royal one",
       {{"9H", "2D"}, {"3C", "4D"}, {"5C", "7S"}},
       {"KH", "QH", "JH", "10H", "2S"},
       900,
       {0},
       "Winner is p0 with Straight Flush"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableWorld w;
    for (int i = 0; i < 3; ++i) w.seat("p" + std::to_string(i), 5000, i, 21);
    ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 400));
    rig(w, c.holes, c.board);
    // The pot is overwritten on every client, so the expected share comes from the case and not
    // from the boots paid.
    for (auto& p : w.players()) p->tm()->potMoney = c.pot;
    std::vector<int32_t> before;
    // The chips are noted after the boots were taken. Checking pays nothing, so any later
    // difference is the winner's share.
    for (auto& p : w.players()) before.push_back(p->chips());
    check_to_the_end(w);
    const int32_t share = c.pot / static_cast<int32_t>(c.winners.size());
    // The client at index i is taken to hold table id i, which ties the seating order to the hole
    // cards, the names and the winner list.
    for (size_t i = 0; i < 3; ++i) {
      auto& tm = *w[i].tm();
      EXPECT_EQ(tm.winTableId, c.winners);
      EXPECT_EQ(tm.winnerDisplayText->text(), c.text);
      const bool won =
          std::find(c.winners.begin(), c.winners.end(), static_cast<int32_t>(i)) != c.winners.end();
      EXPECT_EQ(w[i].chips(), before[i] + (won ? share : 0));
      // Only winners are asked for their last change. A seat that neither paid nor won may have
      // none, and `back()` on an empty vector is undefined.
      if (won) {
        EXPECT_EQ(w[i].account.chipChanges.back(), share);
      }
    }
  }
}

TEST(TableSeats, ASeatObjectWithoutASeatEntryIsNoSeatAtAll) {
  // Seat 0 is on turn and pays the small boot; the third client's seat has no entry yet.
  TableWorld w;
  w.seat("a", 5000);
  w.seat("b", 5000);
  TablePlayer& c = w.seat("c", 5000);
  auto& tm = *c.tm();
  // The entry and its table id are removed on the third client alone; its seat object stays in the
  // scene.
  std::erase_if(tm.newPlayersList, [&](auto& e) { return e->netId == c.net().local_number(); });
  std::erase(tm.tableIds, 2);
  // Zero is also the id of a seat that really plays. Code that went by `myTableID` and not by the
  // seat entry would take this object for seat 0, charge it the boot and give it the turn.
  c.seat()->myTableID = 0;
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 400));
  EXPECT_FALSE(c.seat()->seated_id().has_value());
  EXPECT_EQ(c.chips(), 5000);  // no boot taken for seat 0
  EXPECT_TRUE(c.account.chipChanges.empty());
  // The turn is put on seat 0 on every table, so that the stray id matches it during the steps
  // that follow.
  for (auto& p : w.players()) p->tm()->realTurnId = 0;
  w.step(3);
  EXPECT_FALSE(c.seat()->isActionPanelSet);
  EXPECT_FALSE(tm.actionPanel->active_self());
  EXPECT_EQ(c.seat()->timer, 0);
  c.seat()->OnFoldButton();
  EXPECT_NE(c.seat()->myStatus, "Fold");
  // Placing it moves nothing: it has no table id to index a layout with.
  const platform::Vec3 at = c.seat()->game_object().local_position();
  // The table's own `playerPos` is kept for comparison as well, since placing a seat must leave
  // both the seat and the table's layout as they were.
  platform::GameObject* pos = tm.playerPos;
  c.seat()->AssTableId();
  EXPECT_EQ(c.seat()->game_object().local_position(), at);
  EXPECT_EQ(tm.playerPos, pos);
}

}  // namespace
}  // namespace table
