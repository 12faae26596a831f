// Whole deals: turns, betting rounds, showdown, the next deal, crossed turn
// calls, joining and leaving, and the property run over random play.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/log.h"
#include "table/table_test_world.h"

namespace table {
namespace {

using testing::TablePlayer;
using testing::TableWorld;

bool dealt(TableWorld& w) {
  for (auto& p : w.players())
    if (!p->tm()->deal_in_play()) return false;
  return true;
}

TablePlayer* on_turn(TableWorld& w) {
  const auto owner = w[0].tm()->owner_of_seat_on_turn();
  for (auto& p : w.players())
    if (p->net().local_number() == owner) return p.get();
  return nullptr;
}

// The seat on turn pays `amount` (0: checks) once its panel is open; steps until all applied it.
void act(TableWorld& w, int32_t amount, bool fold = false) {
  TablePlayer* p = on_turn(w);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(w.step_until([&] { return p->seat()->isActionPanelSet; }, 50));
  const int32_t turn = p->tm()->turnNumber;
  if (fold)
    p->tm()->OnFoldButton();
  else if (amount == 0)
    p->tm()->OnCheckButton(false);
  else {
    p->tm()->raiseSlider->set_value(static_cast<float>(amount));
    p->tm()->OncallButton();
  }
  ASSERT_TRUE(w.step_until(
      [&] {
        for (auto& q : w.players())
          if (q->tm()->turnNumber == turn) return false;
        return true;
      },
      50));
}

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

TEST(TablePlay, ACrossedTimeOutAndLateCallMoveTheTurnOnceInEitherOrder) {
  for (bool fold_first : {false, true}) {
    SCOPED_TRACE(fold_first ? "the time-out fold ordered first" : "the late call ordered first");
    TableWorld w;
    // Player 2 is on turn first in a deal of three; the master is player 0.
    w.add("m", 5000, fold_first ? 0 : 3, 5);
    w.add("b", 5000, 1, 5);
    TablePlayer& late = w.add("c", 5000, fold_first ? 3 : 0, 5);
    ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
    ASSERT_EQ(on_turn(w), &late);
    ASSERT_TRUE(w.step_until([&] { return late.seat()->isActionPanelSet; }, 50));
    const int32_t chips = late.chips();
    const int32_t turn = w[0].tm()->turnNumber;
    w[0].tm()->timer = TableManager::kTurnTimeOut - 0.05f;
    late.tm()->raiseSlider->set_value(200);
    late.tm()->OncallButton();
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
  EXPECT_EQ(w[0].tm()->winnerDisplayText->text(), "Winner is a");
  EXPECT_EQ(w[0].chips(), 5000 - 100 + 300);
}

// --- the property run ---

struct RunFigures {
  int deals = 0;
  int checks = 0;
};

void property_run(uint64_t seed, int max_seats, int steps, RunFigures& out) {
  platform::SeededRandom rnd(seed);
  TableWorld w({.max_players = 8});
  int64_t total = 0, gone = 0, remainders = 0;
  int named = 0;
  auto join = [&] {
    const int32_t chips = 400 + rnd.uniform_int(0, 20) * 100;
    total += chips;
    w.add("p" + std::to_string(named++), chips, rnd.uniform_int(0, 3), rnd.next_u64());
  };
  const int start = rnd.uniform_int(2, max_seats);
  for (int i = 0; i < start; ++i) join();
  std::map<int32_t, bool> ended_seen;
  int32_t last_deal_turn = -1;
  for (int s = 0; s < steps; ++s) {
    // Random play by the seat on turn, and random time-outs.
    for (auto& p : w.players()) {
      TableManager* tm = p->tm();
      CardPlayerManager* seat = p->seat();
      if (!tm || !seat || !seat->isActionPanelSet || tm->awaiting_echo() || !tm->deal_in_play())
        continue;
      if (tm->owner_of_seat_on_turn() != p->net().local_number() || rnd.uniform_int(0, 3) != 0)
        continue;
      const int a = rnd.uniform_int(0, 9);
      if (a == 0)
        tm->OnFoldButton();
      else if (a < 4 && tm->currentStack == 0 && tm->roundNumber > 1)
        tm->OnCheckButton(false);
      else {
        auto* sl = tm->raiseSlider;
        sl->set_value(sl->min_value() +
                      (sl->max_value() - sl->min_value()) * rnd.uniform_int(0, 4) / 4.0f);
        tm->OncallButton();
      }
    }
    if (TableManager* m = w[0].tm(); m && rnd.uniform_int(0, 400) == 0)
      m->timer = TableManager::kTurnTimeOut;
    // Joins and leaves at random moments.
    if (rnd.uniform_int(0, 700) == 0 && static_cast<int>(w.players().size()) < max_seats) join();
    if (rnd.uniform_int(0, 900) == 0 && w.players().size() > 2) {
      TablePlayer& p =
          w[static_cast<size_t>(rnd.uniform_int(0, static_cast<int>(w.players().size()) - 1))];
      if (p.tm() && !p.tm()->awaiting_echo() && p.seat()) {
        gone += p.chips();
        p.tm()->LeaveRoom();
        w.forget(p);
      }
    }
    w.step();
    // Endings, seen once each on the master's table.
    if (TableManager* m = w[0].tm();
        m && m->isRoundOver && !m->winTableId.empty() && m->turnNumber != last_deal_turn) {
      last_deal_turn = m->turnNumber;
      remainders += m->potMoney % static_cast<int32_t>(m->winTableId.size());
      ++out.deals;
    }
    // Quiet points: nothing in flight, no timers; every synced table alike.
    if (s % 97 == 0) {
      w.step(8);
      bool quiet = true;
      for (auto& p : w.players())
        quiet &= p->tm() && !p->tm()->timer_pending() && !p->tm()->awaiting_sync() &&
                 !p->tm()->awaiting_echo();
      if (!quiet) continue;
      auto& r = *w[0].tm();
      for (auto& p : w.players()) {
        auto& t = *p->tm();
        EXPECT_EQ(t.potMoney, r.potMoney) << "seed " << seed;
        EXPECT_EQ(t.turnNumber, r.turnNumber) << "seed " << seed;
        EXPECT_EQ(t.realTurnId, r.realTurnId) << "seed " << seed;
        EXPECT_EQ(t.roundNumber, r.roundNumber) << "seed " << seed;
        EXPECT_EQ(t.inGameTableIds, r.inGameTableIds) << "seed " << seed;
        EXPECT_EQ(t.tableIds.size(), r.tableIds.size()) << "seed " << seed;
        for (size_t i = 0; i < 5; ++i)
          EXPECT_EQ(t.commonCards[i],
                    r.commonCards[i] ? &(*t.cards)[r.commonCards[i] - &(*r.cards)[0]] : nullptr);
      }
      ++out.checks;
      if (!r.deal_in_play()) {
        int64_t held = 0;
        for (auto& p : w.players()) held += p->chips();
        EXPECT_EQ(held + gone + remainders, total) << "seed " << seed;
      }
    }
  }
}

TEST(TableProperty, RandomPlayKeepsOneTableOnEveryClientAndLosesNoChip) {
  const char* env = std::getenv("TABLE_PROPERTY_RUNS");
  const int runs = env ? std::atoi(env) : 6;
  RunFigures f;
  for (int i = 0; i < runs; ++i) property_run(1000 + static_cast<uint64_t>(i), 2 + i % 7, 6000, f);
  EXPECT_GT(f.deals, 0);
  std::printf("property run: %d runs, %d deals, %d quiet checks\n", runs, f.deals, f.checks);
}

}  // namespace
}  // namespace table
