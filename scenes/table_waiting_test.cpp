// The table's waiting line: what a player sees while no cards come to them.
#include "scenes/table_waiting.h"

#include <gtest/gtest.h>

#include "table/table_test_world.h"

namespace scenes {
namespace {

using table::testing::TablePlayer;
using table::testing::TableWorld;

std::string line_of(TablePlayer& p) {
  platform::GameObject* o = p.engine().scene()->find(kWaitingText);
  if (!o) return "<no waiting line>";
  return o->get_component<platform::Label>()->text();
}

TEST(TableWaitingLine, TellsWhyNoCardsComeAloneBrokeOrJoinedMidDeal) {
  TableWorld w;
  TablePlayer& a = w.seat("a", 5000);
  w.step(20);
  EXPECT_EQ(line_of(a), "Waiting for other players to join");

  // Too few chips for the big boot (twice the small boot of 100): the seat sits out.
  TablePlayer& broke = w.seat("broke", 150);
  w.step(20);
  EXPECT_EQ(line_of(broke), "You need 200 chips to play at this table");
  EXPECT_EQ(line_of(a), "Waiting for other players to join");

  TablePlayer& b = w.seat("b", 5000);
  w.step(5);
  EXPECT_EQ(line_of(a), "The next deal starts in a moment");
  ASSERT_TRUE(w.step_until([&] { return table::testing::dealt(w); }, 1000));
  w.step(5);
  EXPECT_EQ(line_of(a), "");
  EXPECT_EQ(line_of(b), "");
  EXPECT_EQ(line_of(broke), "Waiting for the next deal");

  // Seated while the deal is in play: no cards until the next one.
  TablePlayer& late = w.seat("late", 5000);
  w.step(5);
  ASSERT_TRUE(late.tm()->deal_in_play());
  EXPECT_EQ(line_of(late), "Waiting for the next deal");
}

TEST(TableWaitingLine, IsEmptyWhileTheEndingNamesItsWinnerButNotForOneSeatedAfterIt) {
  TableWorld w;
  TablePlayer& a = w.seat("a", 5000);
  TablePlayer& b = w.seat("b", 5000);
  ASSERT_TRUE(w.step_until([&] { return table::testing::dealt(w); }, 1000));
  ASSERT_NO_FATAL_FAILURE(table::testing::act(w, 0, true));
  ASSERT_TRUE(a.tm()->isRoundOver);
  w.step(2);
  EXPECT_EQ(line_of(a), "");
  EXPECT_EQ(line_of(b), "");
  TablePlayer& late = w.seat("late", 5000);
  w.step(2);
  ASSERT_TRUE(late.tm()->isRoundOver);
  EXPECT_EQ(line_of(late), "Waiting for the next deal");
}

}  // namespace
}  // namespace scenes
