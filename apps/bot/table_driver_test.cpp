// Bots at tables of the in-process room service: they play whole deals by
// pressing the panel, their tallies match what the table reported, chips are
// conserved, and what they decide from is only what the screen shows.
#include "apps/bot/table_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "cards/card_code.h"
#include "table/table_test_world.h"

namespace bot {
namespace {

using table::testing::TablePlayer;
using table::testing::TableWorld;

// The card pictures a client's deck is made of, named by card code.
void add_deck_pictures(platform::Engine& e) {
  for (std::string_view code : cards::kDeckCodes) e.pictures().add("Deck1", code);
}

TableWorld bot_world(int seats = 4) {
  table::testing::TableOptions o;
  o.max_players = seats;
  o.setup = add_deck_pictures;
  return TableWorld(o);
}

struct Bots {
  std::vector<std::unique_ptr<TableDriver>> drivers;
  int64_t remainders = 0;  // chips of uneven splits paid to no one
  int ended = 0;

  void seat(TableWorld& w, int n, Style style, double think = 0.3) {
    const char* names[] = {"ann", "bob", "cid", "dan", "eve", "fay", "gus", "hal"};
    for (int i = 0; i < n; ++i) {
      TablePlayer& p = w.add(names[i], 5000, i % 3, 100 + i);
      PlaySettings s;
      s.style = style;
      s.think_seconds = think;
      s.samples = 500;
      s.seed = 1 + i;
      drivers.push_back(std::make_unique<TableDriver>(p.engine(), p.name, s));
    }
    count_remainders(w);
  }
  // The master's table counts what an ending leaves unpaid.
  void count_remainders(TableWorld& w) {
    drivers[0]->on_deal_ended = [this, &w](const Look&) {
      auto* tm = w[0].tm();
      if (!tm->winTableId.empty())
        remainders += tm->potMoney % static_cast<int32_t>(tm->winTableId.size());
      ++ended;
    };
  }
};

TEST(TableDriver, FourBotsPlayDealsByPressingThePanelAndKeepEveryChip) {
  for (Style style : {Style::tight, Style::loose, Style::aggressive}) {
    SCOPED_TRACE(std::string(style_name(style)));
    TableWorld w = bot_world();
    Bots b;
    b.seat(w, 4, style);
    int timeouts = 0;
    ASSERT_TRUE(w.step_until(
        [&] {
          // A time-out is the master folding a seat on turn whose panel stayed open.
          for (auto& p : w.players())
            if (p->tm() && p->tm()->timer >= table::TableManager::kTurnTimeOut - 0.2f) ++timeouts;
          return b.ended >= 6;
        },
        60000));
    w.step(400);  // every client has applied the last ending
    EXPECT_EQ(timeouts, 0);
    int64_t total = 0;
    for (size_t i = 0; i < w.players().size(); ++i) {
      TablePlayer& p = w[i];
      const DealTally& t = b.drivers[i]->tally();
      total += p.chips();
      EXPECT_EQ(std::count(p.account.gameCounts.begin(), p.account.gameCounts.end(), "totalgame"),
                t.played)
          << p.name;
      EXPECT_EQ(std::count(p.account.gameCounts.begin(), p.account.gameCounts.end(), "WinningGame"),
                t.won)
          << p.name;
      int64_t reported = 5000;
      for (int32_t c : p.account.chipChanges) reported += c;
      EXPECT_EQ(reported, p.chips()) << p.name;
      EXPECT_GE(t.ended, 5) << p.name;
      EXPECT_GT(t.turns, 0) << p.name;
    }
    EXPECT_EQ(total + b.remainders, 4 * 5000);
  }
}

TEST(TableDriver, DecidesFromItsOwnCardsAndTheRevealedBoardOnly) {
  TableWorld w = bot_world();
  Bots b;
  b.seat(w, 4, Style::loose);
  ASSERT_TRUE(w.step_until([&] { return b.ended >= 4; }, 40000));
  size_t checked = 0;
  for (size_t i = 0; i < b.drivers.size(); ++i)
    for (const DecisionRecord& d : b.drivers[i]->decisions()) {
      ASSERT_EQ(d.hole.size(), 2u);
      // Betting rounds show 0, 3, 4 and 5 community cards.
      EXPECT_TRUE(d.board.size() == 0 || d.board.size() == 3 || d.board.size() == 4 ||
                  d.board.size() == 5)
          << d.board.size();
      EXPECT_NE(d.hole[0], d.hole[1]);
      ++checked;
    }
  EXPECT_GT(checked, 8u);
}

TEST(TableDriver, TheLookIgnoresTheCardsTheClientHoldsButDoesNotShow) {
  TableWorld w = bot_world(4);
  for (const char* n : {"ann", "bob", "cid"}) w.add(n, 5000, 0, 9);
  ASSERT_TRUE(w.step_until([&] { return table::testing::dealt(w); }, 2000));
  w.seconds(1.0);  // the deal animation has shown the own cards
  TablePlayer& ann = w[0];
  table::TableManager& tm = *ann.tm();
  const Look before = look_at_table(ann.engine(), "ann");
  ASSERT_EQ(before.hole.size(), 2u);
  EXPECT_TRUE(before.board.empty());  // the client holds all five already
  ASSERT_NE(tm.commonCards[0], nullptr);
  EXPECT_NE(tm.commonCards[0]->cardValue, "FF");
  EXPECT_EQ(before.opponents, 2);
  auto own = tm.entry_of(tm.currentPlayersList, ann.net().local_number());
  EXPECT_EQ(before.hole[0], cards::deck_index_of(own->card1->cardValue));
  EXPECT_EQ(before.hole[1], cards::deck_index_of(own->card2->cardValue));

  // Change every card the screen does not show: the others' hole cards and the board.
  cards::Deck& deck = *tm.cards;
  for (auto& e : tm.currentPlayersList)
    if (e->netId != ann.net().local_number()) e->card1 = e->card2 = &deck[0];
  for (auto*& c : tm.commonCards) c = &deck[51];
  const Look after = look_at_table(ann.engine(), "ann");
  EXPECT_EQ(after.hole, before.hole);
  EXPECT_EQ(after.board, before.board);
  EXPECT_EQ(after.opponents, before.opponents);
  EXPECT_EQ(after.pot, before.pot);
}

}  // namespace
}  // namespace bot
namespace bot {
namespace {

// Long runs: BOT_TABLE_RUNS=N plays N tables of four (mixed styles, seeds
// BOT_TABLE_FIRST...) for 50 deals each and checks every chip and counter.
TEST(TableDriver, LongRunsOfFiftyDealsKeepTheBooksWhenAskedFor) {
  const char* runs = std::getenv("BOT_TABLE_RUNS");
  if (!runs) GTEST_SKIP() << "set BOT_TABLE_RUNS to play long runs";
  const int n = std::atoi(runs);
  const char* first_text = std::getenv("BOT_TABLE_FIRST");
  const int first = first_text ? std::atoi(first_text) : 0;
  int full = 0;
  for (int seed = first; seed < first + n; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TableWorld w = bot_world();
    Bots b;
    const Style styles[] = {Style::tight, Style::loose, Style::aggressive, Style::tight};
    const char* names[] = {"ann", "bob", "cid", "dan"};
    for (int i = 0; i < 4; ++i) {
      TablePlayer& p = w.add(names[i], 5000, i % 3, 1000 * static_cast<uint64_t>(seed) + i);
      PlaySettings s;
      s.style = styles[i];
      s.think_seconds = 0.3;
      s.samples = 1000;
      s.seed = 77 * static_cast<uint64_t>(seed) + i;
      b.drivers.push_back(std::make_unique<TableDriver>(p.engine(), p.name, s));
    }
    b.count_remainders(w);
    // A table whose chips have all gone to one seat deals no more.
    full += w.step_until([&] { return b.ended >= 50; }, 50 * 60 * 50);
    w.step(400);
    int64_t total = 0;
    for (size_t i = 0; i < 4; ++i) {
      TablePlayer& p = w[i];
      total += p.chips();
      const auto& counts = p.account.gameCounts;
      EXPECT_EQ(std::count(counts.begin(), counts.end(), "totalgame"),
                b.drivers[i]->tally().played);
      EXPECT_EQ(std::count(counts.begin(), counts.end(), "WinningGame"), b.drivers[i]->tally().won);
    }
    EXPECT_EQ(total + b.remainders, 4 * 5000);
  }
  std::printf("%d of %d tables played 50 deals\n", full, n);
}

}  // namespace
}  // namespace bot
