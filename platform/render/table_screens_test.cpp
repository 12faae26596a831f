// The table scene in a real window on SDL's offscreen driver: tables of four
// clients over the in-process room service, drawn from one client's engine
// and compared with the reference pictures; and a press through the window's
// own event path.
#include <gtest/gtest.h>

#include "platform/render/render_test_support.h"
#include "table/table_test_world.h"

namespace platform::render {
namespace {

using table::testing::act;
using table::testing::dealt;
using table::testing::on_turn;
using table::testing::TablePlayer;
using table::testing::TableWorld;

table::testing::TableOptions with_art() {
  table::testing::TableOptions o;
  o.setup = [](Engine& e) { e.pictures().set_root(POKER_ASSET_DIR); };
  return o;
}

struct TableScreens : ::testing::Test {
  void SetUp() override { testing::use_offscreen_sdl(); }

  // Four seats dealt, the first betting round played (the flop is out).
  void four_at_the_flop(TableWorld& w) {
    for (const char* n : {"Ann", "Bob", "Cid", "Dee"}) w.add(n, 5000, 0, 7);
    ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
    ASSERT_NO_FATAL_FAILURE(act(w, 200));
    ASSERT_NO_FATAL_FAILURE(act(w, 200));
    ASSERT_EQ(w[0].tm()->roundNumber, 2);
  }

  void expect_screen(Engine& engine, const std::string& name) {
    Window win(engine, testing::layouts(), testing::asset_paths(), testing::test_window());
    std::string error;
    ASSERT_TRUE(win.open(error)) << error;
    const std::string png = testing::screenshot_path(name);
    ASSERT_TRUE(win.screenshot(png));
    testing::expect_matches_reference(png, name);
  }
};

TEST_F(TableScreens, FourSeatsMidDealWithTheActionPanelOpen) {
  TableWorld w(with_art());
  ASSERT_NO_FATAL_FAILURE(four_at_the_flop(w));
  ASSERT_NO_FATAL_FAILURE(act(w, 200));  // the first seat of the second round bets
  TablePlayer* next = on_turn(w);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(w.step_until([&] { return next->seat()->isActionPanelSet; }, 100));
  w.step(60);  // the deal and flip animations have ended
  ASSERT_TRUE(next->tm()->actionPanel->active_self());
  expect_screen(next->engine(), "table-four-mid-deal");
}

TEST_F(TableScreens, AShowdownNamesTheWinner) {
  TableWorld w(with_art());
  ASSERT_NO_FATAL_FAILURE(four_at_the_flop(w));
  for (int i = 0; i < 12; ++i) ASSERT_NO_FATAL_FAILURE(act(w, 0));
  ASSERT_TRUE(w[1].tm()->isRoundOver);
  w.step(60);
  ASSERT_FALSE(w[1].tm()->winnerDisplayText->text().empty());
  expect_screen(w[1].engine(), "table-showdown");
}

TEST_F(TableScreens, ASeatAloneIsToldItWaitsForPlayers) {
  TableWorld w(with_art());
  w.seat("Ann", 5000);
  w.step(60);
  expect_screen(w[0].engine(), "table-alone");
}

// The seat across the table keeps clear of the pot; the one short of the big boot is told so.
TEST_F(TableScreens, TwoSeatsOneShortOfTheBigBoot) {
  TableWorld w(with_art());
  w.seat("Ann", 5000);
  w.seat("Bob", 150);
  w.step(60);
  expect_screen(w[1].engine(), "table-two-one-short");
}

TEST_F(TableScreens, KeysAtTheTableRaiseAndFold) {
  TableWorld w(with_art());
  for (const char* n : {"Ann", "Bob", "Cid"}) w.add(n, 5000, 0, 3);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  auto press_key = [&](SDL_Keycode key) {
    TablePlayer* p = on_turn(w);
    EXPECT_TRUE(w.step_until([&] { return p->seat()->isActionPanelSet; }, 100));
    Window win(p->engine(), testing::layouts(), testing::asset_paths(), testing::test_window());
    std::string error;
    EXPECT_TRUE(win.open(error)) << error;
    const int32_t turn = p->tm()->turnNumber;
    testing::push_key(win, key);
    win.take_events();
    EXPECT_TRUE(w.step_until([&] { return w[0].tm()->turnNumber != turn; }, 50));
    return p;
  };
  const int32_t pot = w[0].tm()->potMoney;
  TablePlayer* raiser = press_key(SDLK_r);  // a step up the slider, then the call button
  ASSERT_FALSE(raiser->account.chipChanges.empty());
  const int32_t paid = -raiser->account.chipChanges.back();
  EXPECT_GT(paid, w[0].tm()->BigBootMoney);  // above the least it could pay: a raise
  EXPECT_EQ(w[0].tm()->potMoney - pot, paid);
  TablePlayer* folder = press_key(SDLK_f);
  EXPECT_EQ(folder->seat()->myStatus, "Fold");
}

struct ArrowCase {
  const char* name;
  float max;  // the slider's top: the most the seat may bet
  float from;
  SDL_Keycode key;
  float to;
};

// The arrows move the bet by small boots onto their multiples, within the slider's range.
TEST_F(TableScreens, TheArrowKeysMoveTheBetBySmallBoots) {
  TableWorld w(with_art());
  for (const char* n : {"Ann", "Bob", "Cid"}) w.add(n, 5000, 0, 3);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  TablePlayer* p = on_turn(w);
  ASSERT_TRUE(w.step_until([&] { return p->seat()->isActionPanelSet; }, 100));
  auto& tm = *p->tm();
  ASSERT_EQ(tm.SmallBootMoney, 100);
  Slider& slider = *tm.raiseSlider;
  const float least = slider.min_value();
  ASSERT_EQ(least, 200);  // the big boot to call
  const ArrowCase cases[] = {
      {"up from the least", 1000, 200, SDLK_UP, 300},
      {"right is up", 1000, 300, SDLK_RIGHT, 400},
      {"down", 1000, 800, SDLK_DOWN, 700},
      {"left is down", 1000, 700, SDLK_LEFT, 600},
      {"a dragged amount goes up to the next multiple", 1000, 760, SDLK_UP, 800},
      {"and down to the one below", 1000, 760, SDLK_DOWN, 700},
      {"not below the least", 1000, 200, SDLK_DOWN, 200},
      {"not above the top", 1000, 1000, SDLK_UP, 1000},
      {"up to a top off the multiples: all in", 5374, 5300, SDLK_UP, 5374},
      {"down from there", 5374, 5374, SDLK_DOWN, 5300},
  };
  Window win(p->engine(), testing::layouts(), testing::asset_paths(), testing::test_window());
  std::string error;
  ASSERT_TRUE(win.open(error)) << error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    slider.set_max_value(c.max);
    slider.set_value(c.from);
    testing::push_key(win, c.key);
    win.take_events();
    w.step(1);
    EXPECT_EQ(slider.value(), c.to);
    EXPECT_EQ(tm.RaiseValue_Text->text(), std::to_string(static_cast<int>(c.to)));
  }
  // The amount shown is what the call button pays.
  slider.set_max_value(1000);
  slider.set_value(760);
  testing::push_key(win, SDLK_UP);
  testing::push_key(win, SDLK_UP);
  testing::push_key(win, SDLK_SPACE);
  win.take_events();
  const int32_t turn = tm.turnNumber;
  ASSERT_TRUE(w.step_until([&] { return w[0].tm()->turnNumber != turn; }, 50));
  ASSERT_FALSE(p->account.chipChanges.empty());
  EXPECT_EQ(p->account.chipChanges.back(), -900);
}

}  // namespace
}  // namespace platform::render
