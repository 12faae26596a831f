// Whole deals: turns, betting rounds, showdown, the next deal, crossed turn
// calls, calls no honest client sends, joining and leaving.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/log.h"
#include "table/table_test_world.h"

namespace table {
namespace {

using testing::act;
using testing::dealt;
using testing::on_turn;
using testing::TablePlayer;
using testing::TableWorld;

TEST(TablePlay, ThreeClientsPlayAScriptedDealToTheShowdownAndTheNextDeal) {
  TableWorld w;
  for (const char* n : {"ann", "bob", "cid"}) w.add(n, 5000, 1, 11);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  EXPECT_EQ(w[0].tm()->realTurnId, 2);
  act(w, 200);  // seat 2 bets; the turn reaches the marker: betting round 2
  EXPECT_EQ(w[0].tm()->roundNumber, 2);
  act(w, 200);  // seat 0
  act(w, 200);  // seat 1 calls
  act(w, 200);  // seat 2 calls: round 3
  EXPECT_EQ(w[0].tm()->roundNumber, 3);
  for (int i = 0; i < 6; ++i) act(w, 0);
  for (auto& p : w.players()) {
    EXPECT_TRUE(p->tm()->isRoundOver);
    EXPECT_EQ(p->tm()->potMoney, 1100);
    EXPECT_EQ(p->tm()->winTableId, w[0].tm()->winTableId);
  }
  const std::string text = w[0].tm()->winnerDisplayText->text();
  EXPECT_EQ(text.rfind("Winner is ", 0), 0u);
  EXPECT_NE(text.find(" with "), std::string::npos);
  int64_t total = 0;
  for (auto& p : w.players()) total += p->chips();
  EXPECT_EQ(total, 15000 - 1100 % static_cast<int>(w[0].tm()->winTableId.size()));
  const int64_t ended = w[0].engine().step_count();
  ASSERT_TRUE(w.step_until([&] { return w[0].tm()->deal_in_play(); }, 1000));
  EXPECT_NEAR(static_cast<double>(w[0].engine().step_count() - ended), 450, 4);  // nine seconds
  EXPECT_EQ(w[0].tm()->markerTableId, 1);  // the small boot moved on
}

// A deal of three: the seat on turn first (player 2) bets 200 just as the
// master's clock times it out; whichever reaches the room first is ordered first.
struct CrossedPress {
  TablePlayer* late = nullptr;
  int32_t chips = 0;  // the late seat's chips before its press
  int32_t turn = 0;
};
void cross_press_and_time_out(TableWorld& w, bool fold_first, CrossedPress& out) {
  w.add("m", 5000, fold_first ? 0 : 3, 5);
  w.add("b", 5000, 1, 5);
  TablePlayer& late = w.add("c", 5000, fold_first ? 3 : 0, 5);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  ASSERT_EQ(on_turn(w), &late);
  ASSERT_TRUE(w.step_until([&] { return late.seat()->isActionPanelSet; }, 50));
  out = {&late, late.chips(), w[0].tm()->turnNumber};
  w[0].tm()->timer = TableManager::kTurnTimeOut - 0.05f;
  late.tm()->raiseSlider->set_value(200);
  late.tm()->OncallButton();
}

// All in from the first betting round: the later rounds pass faster than a
// card flips, and the whole board still shows at the showdown.
TEST(TablePlay, WhenEverySeatIsAllInTheBoardShowsAtTheShowdown) {
  testing::TableOptions o;  // pictures for the deck, so that a face differs from the back
  o.setup = [](platform::Engine& e) {
    for (std::string_view code : cards::kDeckCodes) e.pictures().add("Deck1", code);
  };
  TableWorld w(o);
  w.add("ann", 900, 0, 5);
  w.add("bob", 900, 0, 5);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  for (int i = 0; i < 2; ++i) {
    TablePlayer* p = on_turn(w);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(w.step_until([&] { return p->seat()->isActionPanelSet; }, 50));
    ASSERT_NO_FATAL_FAILURE(act(w, p->seat()->myChips));
  }
  ASSERT_TRUE(w.step_until(
      [&] {
        for (auto& p : w.players())
          if (!p->tm()->isRoundOver) return false;
        return true;
      },
      200));
  w.step(50);  // every flip has ended
  for (auto& p : w.players()) {
    TableManager& tm = *p->tm();
    ASSERT_EQ(tm.roundNumber, 5);
    for (size_t i = 0; i < 5; ++i) {
      auto* img = tm.commonCardPerent->child(i)->get_component<platform::Image>();
      ASSERT_NE(tm.commonCards[i], nullptr);
      EXPECT_EQ(img->picture(), tm.commonCards[i]->cardImage) << p->name << " card " << i;
    }
  }
}

TEST(TablePlay, ACrossedTimeOutAndLateCallMoveTheTurnOnceInEitherOrder) {
  for (bool fold_first : {false, true}) {
    SCOPED_TRACE(fold_first ? "the time-out fold ordered first" : "the late call ordered first");
    TableWorld w;
    CrossedPress x;
    ASSERT_NO_FATAL_FAILURE(cross_press_and_time_out(w, fold_first, x));
    TablePlayer& late = *x.late;
    const int32_t chips = x.chips, turn = x.turn;
    w.step(20);
    for (auto& p : w.players()) {
      EXPECT_EQ(p->tm()->turnNumber, turn + (fold_first ? 1 : 1));
      EXPECT_EQ(p->tm()->inGameTableIds.size(), fold_first ? 2u : 3u);
      EXPECT_EQ(p->tm()->potMoney, fold_first ? 300 : 500);
      EXPECT_EQ(p->tm()->realTurnId, 0);
    }
    EXPECT_EQ(late.chips(), fold_first ? chips : chips - 200);
    EXPECT_FALSE(late.tm()->awaiting_echo());
  }
}

// The newcomer's join is ordered just before the deal; the master, slow to
// hear of the join, syncs it only after the seats' owners have streamed
// their chips with the boots paid.
TEST(TablePlay, ANewcomerThatReplaysTheDealShowsTheSeatsChipsAsTheirOwnersHoldThem) {
  for (int lead = 0; lead < 12; ++lead) {
    SCOPED_TRACE(lead);
    TableWorld w;
    TablePlayer& m = w.seat("m", 5000, 8, 7);
    TablePlayer& b = w.seat("b", 5000, 0, 7);
    ASSERT_TRUE(w.step_until([&] { return m.tm()->timer_pending(); }));
    ASSERT_TRUE(w.step_until([&] { return !m.tm()->timer_pending(); }));  // the unit is sent
    w.step(lead);
    TablePlayer& d = w.add("d", 5000, 0, 7);
    ASSERT_TRUE(w.step_until([&] { return w.all_seated() && w.order_settled(); }, 500));
    w.step(40);  // the streams settle
    const auto& r = d.tap->received;
    auto at = [&](const char* what) {
      for (size_t i = 0; i < r.size(); ++i)
        if (r[i].find(what) != std::string::npos) return i;
      return r.size();
    };
    if (at("DistributeCards") > at("SyncFirstTime")) continue;  // not the case this test is for
    for (TablePlayer* owner : {&m, &b})
      EXPECT_EQ(d.tm()->seat_object_of(owner->net().local_number())->myChips, owner->chips());
    return;
  }
  FAIL() << "no newcomer got the deal before its sync";
}

TEST(TablePlay, ANewcomerDuringADealGetsTheTableAndSitsItOut) {
  TableWorld w;
  w.add("a", 5000, 2, 3);
  w.add("b", 5000, 1, 3);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  act(w, 200);
  act(w, 200);  // round 2
  TablePlayer& c = w.add("c", 5000, 3, 3);
  ASSERT_TRUE(w.step_until([&] { return w.all_seated(); }, 500));
  w.step(10);
  auto& ref = *w[0].tm();
  EXPECT_EQ(c.tm()->potMoney, ref.potMoney);
  EXPECT_EQ(c.tm()->roundNumber, ref.roundNumber);
  EXPECT_EQ(c.tm()->turnNumber, ref.turnNumber);
  EXPECT_EQ(c.tm()->inGameTableIds, ref.inGameTableIds);
  EXPECT_EQ(c.tm()->entry_of(ref.newPlayersList, c.net().local_number())->tableId, 2);
  EXPECT_EQ(c.tm()->entry_of(c.tm()->currentPlayersList, c.net().local_number()), nullptr);
}

struct LeaveCase {
  const char* name;
  int leaver;  // index of the client that leaves
  int32_t want_seats_left;
  bool ends;
};

TEST(TablePlay, DeparturesDuringADealFoldOrEndItAlikeEverywhere) {
  const LeaveCase cases[] = {
      {"the seat on turn leaves", 2, 2, false},
      {"a seat off turn leaves", 1, 2, false},
      {"the master leaves", 0, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableWorld w;
    for (int i = 0; i < 3; ++i) w.add("p" + std::to_string(i), 5000, i, 9);
    ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
    w[c.leaver].tm()->LeaveRoom();
    w.forget(w[c.leaver]);
    w.step(20);
    for (auto& p : w.players()) {
      EXPECT_EQ(p->tm()->inGameTableIds.size(), static_cast<size_t>(c.want_seats_left));
      EXPECT_EQ(p->tm()->turnNumber, w[0].tm()->turnNumber);
      EXPECT_EQ(p->tm()->realTurnId, w[0].tm()->realTurnId);
      EXPECT_EQ(p->tm()->isRoundOver, c.ends);
    }
    // The table goes on: the rest of the deal plays out.
    for (int i = 0; i < 12 && w[0].tm()->deal_in_play(); ++i) act(w, 0, true);
    EXPECT_TRUE(w[0].tm()->isRoundOver);
  }
}

struct OffTurnLeave {
  int32_t leaver;          // its table id (and client index)
  int32_t want_position;   // of seat 2, still on turn
  int32_t want_next_turn;  // after seat 2 pays
};

TEST(TablePlay, ADepartureOffTurnKeepsTheSeatOnTurnAtItsNewPosition) {
  // Seats 0 to 3, small boot 0, big boot 1: seat 2 is on turn at position 2.
  const OffTurnLeave cases[] = {{0, 1, 3}, {1, 1, 3}, {3, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaver);
    TableWorld w;
    for (int i = 0; i < 4; ++i) w.seat("p" + std::to_string(i), 5000, i % 2, 5);
    ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
    ASSERT_EQ(w[0].tm()->realTurnId, 2);
    ASSERT_EQ(w[0].tm()->turnIndex, 2);
    w[static_cast<size_t>(c.leaver)].tm()->LeaveRoom();
    w.forget(w[static_cast<size_t>(c.leaver)]);
    w.step(20);
    for (auto& p : w.players()) {
      EXPECT_EQ(p->tm()->inGameTableIds.size(), 3u);
      EXPECT_EQ(p->tm()->realTurnId, 2);
      EXPECT_EQ(p->tm()->turnIndex, c.want_position);
    }
    act(w, 200);
    for (auto& p : w.players()) EXPECT_EQ(p->tm()->realTurnId, c.want_next_turn);
  }
}

TEST(TablePlay, WithTwoSeatsTheLeaveOfTheOtherEndsTheDealOnceWithTheWinner) {
  TableWorld w;
  w.add("a", 5000, 0, 2);
  w.add("b", 5000, 2, 2);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  platform::LogCapture log;
  w[1].tm()->LeaveRoom();
  w.forget(w[1]);
  w.step(10);
  EXPECT_EQ(log.count("Game Over in Only One Player Left"), 1u);
  EXPECT_EQ(log.count("b"), 1u);  // the leave logs the leaver's name
  EXPECT_EQ(w[0].tm()->winnerDisplayText->text(), "Winner is a");
  EXPECT_EQ(w[0].chips(), 5000 - 100 + 300);
}

TEST(TablePlay, ASeatLeavingJustAfterTheDealIsOrderedPaysItsBootOnItsOwnDevice) {
  TableWorld w;
  TablePlayer& m = w.seat("m", 5000, 0, 9);  // table id 0: the small boot
  TablePlayer& b = w.seat("b", 5000, 3, 9);  // table id 1: the big boot; its requests come late
  w.seat("c", 5000, 0, 9);
  // The master sends its deal unit; b asks to leave before it has seen it,
  // and the room orders the deal first.
  const int64_t served = m.tap->last_served;
  ASSERT_TRUE(w.step_until([&] { return m.tap->last_served != served; }, 400));
  ASSERT_FALSE(b.tm()->IscardsDistributed);
  w.leave(b);
  ASSERT_TRUE(w.step_until([&] { return !b.net().in_room(); }, 50));
  EXPECT_EQ(b.chips(), 4800);
  EXPECT_EQ(b.account.chipChanges, (std::vector<int32_t>{-200}));
  EXPECT_EQ(b.account.gameCounts, (std::vector<std::string>{"totalgame"}));
  w.step();
  EXPECT_EQ(b.engine().scene()->name(), "Menu");
  int32_t paid = 0;
  for (TablePlayer* p : {&m, &b, &w[1]}) paid += 5000 - p->chips();
  for (auto& p : w.players()) {
    EXPECT_EQ(p->tm()->potMoney, paid);
    EXPECT_EQ(p->tm()->inGameTableIds, (std::vector<int32_t>{0, 2}));
  }
}

TEST(TablePlay, ALeaversPendingPressIsPaidOrPaidBackBeforeTheMenuLoads) {
  for (bool fold_first : {false, true}) {
    SCOPED_TRACE(fold_first ? "the time-out fold ordered first" : "the press ordered first");
    TableWorld w;
    CrossedPress x;
    ASSERT_NO_FATAL_FAILURE(cross_press_and_time_out(w, fold_first, x));
    TablePlayer& late = *x.late;
    const int32_t chips = x.chips;
    ASSERT_TRUE(late.tm()->awaiting_echo());
    bool settled = false;
    late.net().add_listener([&](const platform::net::NetEvent& e) {
      if (e.kind == platform::net::NetEventKind::left_room) settled = !late.tm()->awaiting_echo();
    });
    w.leave(late);
    // A press after the leave request is refused: it could never be ordered.
    late.tm()->OncallButton();
    ASSERT_TRUE(w.step_until([&] { return !late.net().in_room(); }, 50));
    EXPECT_TRUE(settled);
    EXPECT_EQ(late.chips(), fold_first ? chips : chips - 200);
    w.step(10);
    for (auto& p : w.players()) EXPECT_EQ(p->tm()->potMoney, fold_first ? 300 : 500);
  }
}

// Steps until every client has applied the whole room order; then every table
// without a pending timer must be the same.
void expect_one_table(TableWorld& w) {
  ASSERT_TRUE(w.step_until([&] { return w.order_settled(); }, 300));
  EXPECT_EQ(testing::differences(w), "");
}

TEST(TablePlay, TheMastersOwnCallCrossingItsTimeOutFoldIsPaidBackWhenTheFoldWins) {
  for (bool fold_first : {false, true}) {
    SCOPED_TRACE(fold_first ? "the time-out fold ordered first" : "the call ordered first");
    // Two seats: the master holds seat 0, the small boot, and is on turn first.
    TableWorld w;
    TablePlayer& m = w.add("m", 5000, 2, 4);
    w.add("b", 5000, 1, 4);
    ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
    ASSERT_EQ(on_turn(w), &m);
    ASSERT_TRUE(w.step_until([&] { return m.seat()->isActionPanelSet; }, 50));
    const int32_t chips = m.chips();
    auto press = [&] {
      m.tm()->raiseSlider->set_value(200);
      m.tm()->OncallButton();
    };
    m.tm()->timer = TableManager::kTurnTimeOut - 0.05f;
    if (!fold_first) press();
    w.step();  // the time-out fires in this step
    if (fold_first) press();
    expect_one_table(w);
    for (auto& p : w.players()) {
      EXPECT_EQ(p->tm()->isRoundOver, fold_first);
      EXPECT_EQ(p->tm()->potMoney, fold_first ? 300 : 500);
    }
    EXPECT_EQ(m.chips(), fold_first ? chips : chips - 200);
    EXPECT_EQ(m.account.chipChanges.back(), fold_first ? 200 : -200);
    EXPECT_FALSE(m.tm()->awaiting_echo());
  }
}

TEST(TablePlay, ACallAboveTheLargestLegalPaymentIsDroppedEverywhereAndPaidBack) {
  TableWorld w;
  TablePlayer* on = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::deal_two_and_open_the_panel(w, on));
  TablePlayer& p = *on;
  const int32_t chips = p.chips(), turn = p.tm()->turnNumber;
  platform::LogCapture log;
  p.tm()->raiseSlider->set_max_value(1001);  // betting round 1 allows 10 small boots
  p.tm()->raiseSlider->set_value(1001);
  p.tm()->OncallButton();
  expect_one_table(w);
  EXPECT_EQ(
      log.count("TableManager: ChangeTurn for turn " + std::to_string(turn) + " from player " +
                std::to_string(p.net().local_number()) + " dropped: amount 1001 outside 0 to 1000"),
      2u);
  for (auto& q : w.players()) {
    EXPECT_EQ(q->tm()->potMoney, 300);
    EXPECT_EQ(q->tm()->turnNumber, turn);
  }
  EXPECT_EQ(p.chips(), chips);
  EXPECT_EQ(p.account.chipChanges.back(), 1001);
  EXPECT_FALSE(p.tm()->awaiting_echo());
}

TEST(TablePlay, ANewMasterTakesOverJoinsAndADealInFlight) {
  // The master sends the deal, a fourth player joins, and the master's
  // process ends before it hears of the join.
  TableWorld w;
  TablePlayer& a = w.seat("a", 5000, 3, 8);
  w.seat("b", 5000, 1, 8);
  w.seat("c", 5000, 2, 8);
  ASSERT_TRUE(w.step_until([&] { return a.tm()->timer_pending(); }));
  ASSERT_TRUE(w.step_until([&] { return !a.tm()->timer_pending(); }));  // the unit is on its way
  TablePlayer& d = w.add("d", 5000, 0, 8);
  w.crash(a);
  expect_one_table(w);
  ASSERT_TRUE(w.step_until([&] { return w.all_seated(); }, 500));
  expect_one_table(w);
  EXPECT_TRUE(w[0].net().is_master());
  EXPECT_TRUE(w[0].tm()->isThisMasterTable);
  // The deal in flight is played on among the seats still there; the newcomer sits it out.
  EXPECT_EQ(d.tm()->entry_of(d.tm()->currentPlayersList, d.net().local_number()), nullptr);
  for (int i = 0; i < 20 && w[0].tm()->deal_in_play(); ++i) act(w, 0, true);
  // The next deal includes the newcomer.
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  expect_one_table(w);
  auto e = w[0].tm()->entry_of(w[0].tm()->currentPlayersList, d.net().local_number());
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(
      std::count(w[0].tm()->inGameTableIds.begin(), w[0].tm()->inGameTableIds.end(), e->tableId));
}

TEST(TablePlay, ANewcomerGivenItsTableBeforeItsDeckKeepsItWhenItBecomesMaster) {
  TableWorld w;
  TablePlayer& a = w.seat("a", 5000, 0, 12);
  TablePlayer& b = w.seat("b", 5000, 0, 12);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  act(w, 0, true);  // a fold ends the deal of two
  const int32_t turn = a.tm()->turnNumber;
  ASSERT_GT(turn, 0);
  // The newcomer polls nothing until its sync and its master change have both
  // come: they reach its table in the frame before its deck does.
  TablePlayer& n = w.add("n", 5000, 0, 12);
  w.stall(n, 1 << 30);
  ASSERT_TRUE(w.step_until([&] { return a.tm()->newPlayersList.size() == 3; }, 100));  // seated
  w.leave(a);
  w.leave(b);
  ASSERT_TRUE(w.step_until([&] { return w.take_departed().size() == 2 || w.leavers().empty(); }));
  w.stall(n, 0);
  ASSERT_TRUE(
      w.step_until([&] { return n.tm() && n.net().is_master() && !n.tm()->awaiting_sync(); }, 100));
  w.step(5);
  EXPECT_EQ(n.tm()->turnNumber, turn);  // the table it was given, not a fresh one
  EXPECT_EQ(n.tm()->entry_of(n.tm()->newPlayersList, n.net().local_number())->tableId, 2);
}

TEST(TablePlay, ANewcomerNamesTheWinnerOfADealItReplaysAfterTheWinnerLeft) {
  // The master hears of the newcomer late and syncs it late: by then the
  // master has folded, the other seat has won and has left.
  TableWorld w;
  TablePlayer& m = w.seat("m", 5000, 8, 13);
  TablePlayer& a = w.seat("a", 5000, 0, 13);
  ASSERT_TRUE(w.step_until([&] { return dealt(w) && m.seat()->isActionPanelSet; }, 1000));
  TablePlayer& d = w.add("d", 5000, 0, 13);
  ASSERT_TRUE(w.step_until([&] { return d.net().in_room(); }, 50));
  m.tm()->OnFoldButton();
  ASSERT_TRUE(w.step_until([&] { return a.tm()->isRoundOver; }, 50));
  w.leave(a);
  ASSERT_TRUE(w.step_until([&] { return d.tm() && !d.tm()->awaiting_sync(); }, 100));
  const auto& r = d.tap->received;
  const auto left = std::find(r.begin(), r.end(), "PlayerLeft 2");
  const auto sync = std::find_if(r.begin(), r.end(), [](const std::string& x) {
    return x.find("SyncFirstTime") != std::string::npos;
  });
  ASSERT_LT(left, sync);  // the winner was gone when the newcomer made its seat entries
  ASSERT_TRUE(w.step_until([&] { return w.order_settled(); }, 100));
  EXPECT_EQ(m.tm()->winnerDisplayText->text(), "Winner is a");
  EXPECT_EQ(d.tm()->winnerDisplayText->text(), "Winner is a");
}

struct NewcomerMasterCase {
  const char* name;
  bool synced_first;  // the newcomer has its table before it becomes master
};

TEST(TablePlay, ANewcomerThatBecomesMasterStillStartsDeals) {
  const NewcomerMasterCase cases[] = {
      {"after its table came", true},
      {"while it waits for its table", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableWorld w;
    TablePlayer& a = w.seat("a", 5000, 5, 6);
    TablePlayer& n = c.synced_first ? w.seat("n", 5000, 0, 6) : w.add("n", 5000, 0, 6);
    ASSERT_TRUE(w.step_until([&] { return n.tm() != nullptr; }, 100));
    EXPECT_EQ(n.tm()->awaiting_sync(), !c.synced_first);
    // The master goes; the newcomer is the only one left and becomes master.
    w.crash(a);
    ASSERT_TRUE(w.step_until([&] { return n.net().is_master() && !n.tm()->awaiting_sync(); }, 200));
    TablePlayer& b = w.seat("b", 5000, 1, 6);
    ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
    expect_one_table(w);
    EXPECT_TRUE(n.tm()->isThisMasterTable);
    EXPECT_EQ(n.tm()->inGameTableIds.size(), 2u);
    EXPECT_NE(b.tm()->entry_of(b.tm()->currentPlayersList, n.net().local_number()), nullptr);
  }
}

TEST(TablePlay, AJoinInTheWaitAfterAnEndingGetsTheEndingAndTheNextDeal) {
  // The newcomer's own reset is due after the next deal has come: the deal
  // lands on a cleared table and the late reset does not touch it.
  TableWorld w;
  w.seat("a", 5000, 0, 12);
  w.seat("b", 5000, 0, 12);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  act(w, 0, true);  // a fold ends a deal of two
  ASSERT_TRUE(w[0].tm()->isRoundOver);
  w.seconds(4.7);
  TablePlayer& c = w.add("c", 5000, 3, 12);
  ASSERT_TRUE(w.step_until([&] { return c.tm() && !c.tm()->awaiting_sync(); }, 100));
  EXPECT_TRUE(c.tm()->isRoundOver);
  EXPECT_TRUE(c.tm()->start_new_round_pending());
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  EXPECT_TRUE(c.tm()->deal_in_play());
  w.seconds(2);
  expect_one_table(w);
  EXPECT_TRUE(c.tm()->deal_in_play());
  EXPECT_FALSE(c.tm()->start_new_round_pending());
}

TEST(TablePlay, OnlyTheMastersStreamedEligibilityDecidesWhoIsDealtIn) {
  // A receiver's stream copy of a seat's eligibility says no; the master's says yes.
  TableWorld w;
  w.seat("a", 5000, 1, 14);
  w.seat("b", 5000, 2, 14);
  TablePlayer& c = w.seat("c", 5000, 0, 14);
  w.step(10);
  c.tm()->seat_object_of(w[1].net().local_number())->isElegible = false;
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  expect_one_table(w);
  EXPECT_EQ(c.tm()->inGameTableIds, (std::vector<int32_t>{0, 1, 2}));
}

TEST(TablePlay, AStalledClientAppliesACreationADealAndItsEndingInOnePoll) {
  // c sits out (too few chips) and runs no frame while d joins and a whole deal plays.
  TableWorld w;
  TablePlayer& a = w.seat("a", 5000, 0, 16);
  TablePlayer& b = w.seat("b", 5000, 0, 16);
  TablePlayer& c = w.seat("c", 100, 1, 16);
  ASSERT_TRUE(w.step_until([&] { return a.tm()->timer_pending(); }));
  w.stall(c, 100000);
  w.add("d", 100, 0, 16);
  ASSERT_TRUE(w.step_until([&] { return a.tm()->deal_in_play() && b.tm()->deal_in_play(); }, 400));
  for (int i = 0; i < 20 && a.tm()->deal_in_play(); ++i) {
    TablePlayer& p = a.tm()->owner_of_seat_on_turn() == a.net().local_number() ? a : b;
    ASSERT_TRUE(w.step_until([&] { return p.seat()->isActionPanelSet; }, 50));
    const int32_t turn = p.tm()->turnNumber;
    if (p.tm()->roundNumber == 1 || p.tm()->currentStack != 0)  // calls the stake, else checks
      p.tm()->OncallButton();
    else
      p.tm()->OnCheckButton(false);
    ASSERT_TRUE(
        w.step_until([&] { return a.tm()->turnNumber != turn && b.tm()->turnNumber != turn; }, 50));
  }
  ASSERT_TRUE(a.tm()->isRoundOver);
  w.step(10);
  ASSERT_FALSE(c.tm()->IscardsDistributed);
  w.stall(c, 0);
  w.step(2);  // one poll brings it all
  auto& t = *c.tm();
  EXPECT_TRUE(t.isRoundOver);
  EXPECT_EQ(t.potMoney, a.tm()->potMoney);
  EXPECT_EQ(t.winTableId, a.tm()->winTableId);
  EXPECT_EQ(t.winnerDisplayText->text(), a.tm()->winnerDisplayText->text());
  EXPECT_EQ(t.newPlayersList.size(), 4u);
  for (TablePlayer* p : {&a, &b}) {
    CardPlayerManager* mine = t.seat_object_of(p->net().local_number());
    CardPlayerManager* theirs = p->seat();
    ASSERT_NE(mine, nullptr);
    ASSERT_TRUE(mine->myHand.has_value());
    EXPECT_EQ(mine->myHand->getRank(), theirs->myHand->getRank());
    EXPECT_EQ(mine->myCards, (std::array<cards::CardDetail*, 2>{
                                 &(*t.cards)[theirs->myCards[0] - &(*p->tm()->cards)[0]],
                                 &(*t.cards)[theirs->myCards[1] - &(*p->tm()->cards)[0]]}));
  }
  EXPECT_EQ(t.seat_object_of(a.net().local_number())->myChips, a.chips());  // as its stream says
  expect_one_table(w);
}

TEST(TablePlay, TheMastersTurnClockReachesTheOthersWhateverItsValue) {
  TableWorld w;
  w.seat("a", 5000, 1);
  w.seat("b", 5000, 2);
  platform::LogCapture log;
  for (float t : {0.0f, 12.0f, 37.5f}) {
    SCOPED_TRACE(t);
    w[0].tm()->timer = t;
    ASSERT_TRUE(w.step_until([&] { return w[1].tm()->timer == t; }, 30));
  }
  EXPECT_FALSE(log.contains_substring("did not match its readers"));
}

TEST(TablePlay, AnotherCallFromTheSameClientForTheTurnDoesNotSettleItsPress) {
  TableWorld w;
  TablePlayer* on = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::deal_two_and_open_the_panel(w, on));
  TablePlayer& p = *on;
  const int32_t chips = p.chips(), turn = p.tm()->turnNumber;
  // A modified client sends a call over the limit, then presses the call button.
  p.tm()->rpc_via_room("ChangeTurn", 5000, turn);
  p.tm()->raiseSlider->set_value(200);
  p.tm()->OncallButton();
  expect_one_table(w);
  EXPECT_EQ(p.chips(), chips - 200);  // the first is dropped, the press is paid and kept
  EXPECT_EQ(p.account.chipChanges.back(), -200);
  for (auto& q : w.players()) {
    EXPECT_EQ(q->tm()->turnNumber, turn + 1);
    EXPECT_EQ(q->tm()->potMoney, 500);
  }
  EXPECT_FALSE(p.tm()->awaiting_echo());
}

TEST(TablePlay, TheMastersClockFoldsTheSeatOnTurnOnTheTwelveHundredthFixedStep) {
  TableWorld w;
  TablePlayer& m = w.add("m", 5000);
  w.add("b", 5000);
  ASSERT_TRUE(w.step_until([&] { return m.tm()->deal_in_play(); }, 1000));
  // The frame that applied the first turn has run one fixed step of the clock.
  ASSERT_EQ(TableManager::clock_steps(m.tm()->timer), 1);
  const int32_t turn = m.tm()->turnNumber;
  const int64_t served = m.tap->last_served;
  w.step(1198);
  EXPECT_EQ(TableManager::clock_steps(m.tm()->timer), 1199);
  EXPECT_EQ(m.tap->last_served, served);  // nothing sent yet
  w.step();
  EXPECT_EQ(m.tm()->timer, 0);
  EXPECT_NE(m.tap->last_served, served);  // the fold went out in step 1,200
  ASSERT_TRUE(w.step_until([&] { return m.tm()->turnNumber != turn; }, 10));
  EXPECT_TRUE(m.tm()->isRoundOver);  // two seats: the fold ends the deal
}

TEST(TablePlay, AClockStreamedOutsideZeroToTheTimeOutIsIgnored) {
  TableWorld w;
  w.add("m", 5000);
  TablePlayer& b = w.add("b", 5000);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  TableManager& t = *b.tm();
  auto stream = [&](float v) {
    const platform::net::Values in{v};
    platform::net::StreamReader r(in);
    t.on_stream_read(r);
  };
  stream(57.3f);
  EXPECT_EQ(t.timer, 57.3f);
  // A new master goes on from this value: it must be a clock that runs out.
  for (float bad : {std::nanf(""), -0.1f, 120.1f, 1e30f, INFINITY}) {
    stream(bad);
    EXPECT_EQ(t.timer, 57.3f) << bad;
  }
}

// A call that a modified client sends through the room, as it would reach
// every client.
struct CraftedCall {
  const char* name;
  int sender;  // index of the sending client
  std::function<void(TableManager&, int32_t turn)> send;
  const char* why;  // how every client's log line of the drop ends
};

TEST(TablePlay, CallsNoHonestClientSendsAreDroppedAlikeEverywhereAndMoveNoChip) {
  // Seats 0 (the master), 1 and 2; seat 2 is on turn first, seat 0 is the marker.
  TableWorld w;
  for (int i = 0; i < 3; ++i) w.seat("p" + std::to_string(i), 5000, i, 31);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  ASSERT_EQ(on_turn(w), &w[2]);
  auto expect_dropped = [&](const std::vector<CraftedCall>& calls) {
    for (const auto& c : calls) {
      SCOPED_TRACE(c.name);
      expect_one_table(w);
      std::vector<int32_t> chips;
      for (auto& p : w.players()) chips.push_back(p->chips());
      const int32_t turn = w[0].tm()->turnNumber, pot = w[0].tm()->potMoney;
      platform::LogCapture log;
      c.send(*w[static_cast<size_t>(c.sender)].tm(), turn);
      expect_one_table(w);
      for (size_t i = 0; i < w.players().size(); ++i) {
        EXPECT_EQ(w[i].tm()->turnNumber, turn);
        EXPECT_EQ(w[i].tm()->potMoney, pot);
        EXPECT_EQ(w[i].chips(), chips[i]);
      }
      size_t logged = 0;
      for (const std::string& line : log.lines()) logged += line.ends_with(c.why);
      EXPECT_EQ(logged, w.players().size());
    }
  };
  using T = TableManager;
  const char* owed = "a check while a stake is owed";
  const char* unpaid = "an all-in pass from a seat that has paid nothing in the deal";
  const char* not_on_turn = "the sender does not hold the seat on turn";
  // Betting round 1: the big boot is owed.
  expect_dropped({
      {"a check in the first betting round", 2,
       [](T& t, int32_t turn) { t.rpc_via_room("CheckAndChangeTurn", false, turn); }, owed},
      {"an all-in pass from a seat that has paid nothing", 2,
       [](T& t, int32_t turn) { t.rpc_via_room("CheckAndChangeTurn", true, turn); }, unpaid},
      {"a payment over the limit", 2,
       [](T& t, int32_t turn) { t.rpc_via_room("ChangeTurn", 1001, turn); },
       "amount 1001 outside 0 to 1000"},
      {"a payment from a seat not on turn", 1,
       [](T& t, int32_t turn) { t.rpc_via_room("ChangeTurn", 200, turn); }, not_on_turn},
      {"a fold from a seat not on turn that is not the master", 1,
       [](T& t, int32_t turn) { t.rpc_via_room("PackAndChangeTurn", turn); }, not_on_turn},
      {"a stale turn number", 2,
       [](T& t, int32_t turn) { t.rpc_via_room("ChangeTurn", 200, turn - 1); },
       "stale turn number"},
      {"a seat given by a non-master", 1,
       [](T& t, int32_t) { t.rpc_via_room("AddNewPlayer", std::string("9@5")); },
       "sender not allowed"},
      {"a deal from a non-master", 2,
       [](T& t, int32_t) {
         t.send_unit(platform::net::RpcMode::via_room,
                     {t.call("syncPlayerList", std::string("0@1@2@")),
                      t.call("DistributeCards", std::string("0@1@2$1@3@4$2@5@6$"), 0,
                             std::string("7@8@9@10@11")),
                      t.call("FirstTurn")});
       },
       "sender not allowed"},
  });
  // The panel does not send a check the tables would drop.
  w[2].tm()->OnCheckButton(false);
  EXPECT_FALSE(w[2].tm()->awaiting_echo());
  act(w, 200);  // seat 2 pays; seat 0, the marker, is on turn: betting round 2
  ASSERT_EQ(w[0].tm()->roundNumber, 2);
  act(w, 300);  // seat 0 bets: 300 to call
  // A newcomer gets the stakes and the seats that paid, and decides alike.
  TablePlayer& d = w.add("d", 5000, 2, 31);
  ASSERT_TRUE(w.step_until([&] { return w.all_seated(); }, 500));
  EXPECT_EQ(d.tm()->currentStack, 300);
  EXPECT_EQ(d.tm()->paidSeats, 0b101);
  expect_dropped({
      {"a check while 300 are owed", 1,
       [](T& t, int32_t turn) { t.rpc_via_room("CheckAndChangeTurn", false, turn); }, owed},
      {"an all-in pass from seat 1, which has paid nothing", 1,
       [](T& t, int32_t turn) { t.rpc_via_room("CheckAndChangeTurn", true, turn); }, unpaid},
  });
  act(w, 300);  // seat 1 calls
  // Seat 2 has paid in this deal: all in, it passes the stake it cannot pay.
  const int32_t turn = w[0].tm()->turnNumber;
  w[2].tm()->rpc_via_room("CheckAndChangeTurn", true, turn);
  expect_one_table(w);
  for (auto& p : w.players()) EXPECT_EQ(p->tm()->turnNumber, turn + 1);
}

}  // namespace
}  // namespace table
