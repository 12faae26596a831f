// The table finder: the lobby counts and list, play now joining the first
// matching room or making a new one, joining from the list, the refusals'
// error texts, and two clients meeting at one table and coming back.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "account/profile.h"
#include "apps/client/client_test_world.h"
#include "menu/menu_test_support.h"
#include "menu/poker_menu.h"
#include "platform/log.h"
#include "platform/random.h"
#include "scenes/menu_scene.h"
#include "table/table_manager.h"

namespace menu {
namespace {

namespace p = scenes::menu_paths;
using client::testing::ClientWorld;
using client::testing::TestClient;
using platform::net::NoText;

// A signed-in client in the lobby, its first list refresh done.
TestClient& lobby_client(ClientWorld& world, uint64_t seed = 1) {
  TestClient& c = world.add(seed, [](TestClient& t) { testing::sign_in(t); });
  EXPECT_TRUE(world.step_until([&] { return c.net().in_lobby(); }));
  // A little more than the one-second refresh period, so the labels and the list have been filled
  // at least once.
  world.step_seconds(1.1);
  return c;
}

platform::GameObject& entry(TestClient& c, int i) {
  return *scenes::table_list_entry(*c.engine().scene(), i);
}
std::string column(TestClient& c, int i, const char* path) {
  return label(c, entry(c, i), path).text();
}

// The order matters: opening the panel puts the slider back to 1, so the boot is set after that
// press. The seat choice is a dropdown index, where 0, 1 and 2 mean 4, 6 and 8 seats.
void play_now(TestClient& c, float boot_steps, int seats_choice) {
  press(c, p::kPlayNowButton);
  widget<platform::Slider>(c, p::kMinBootSlider).set_value(boot_steps);
  widget<platform::Dropdown>(c, p::kMaxPlayerDropdown).set_value(seats_choice);
  press(c, p::kPlayButton);
}

TEST(TableFinder, CountsAndTheListFollowTheLobbyEverySecond) {
  ClientWorld world;
  // The last argument is the number of players inside, and the rooms added without it have one.
  // That makes 2 + 1 + 1 = 5 players in 3 rooms.
  world.add_room("Poker Table 1001", 6, int32_t{300}, 2);
  world.add_room("<b>Loud</b> & a name far too long for one entry of the list", 8,
                 std::string("abc"));
  world.add_room("No type", 4, NoText{});
  TestClient& c = lobby_client(world);
  EXPECT_EQ(text(c, p::kPlayerCountMain), "5 Players");
  EXPECT_EQ(text(c, p::kTableCountMain), "3 Tables");
  EXPECT_TRUE(entry(c, 0).active_self());
  EXPECT_EQ(entry(c, 0).name(), "Poker Table 1001");
  EXPECT_EQ(column(c, 0, p::kEntryName), "Poker Table 1001");
  EXPECT_EQ(column(c, 0, p::kEntryPlayers), "2/6");
  EXPECT_EQ(column(c, 0, p::kEntryBoot), "300");
  // A peer's name is escaped and cut for the label; the entry keeps it whole to join by.
  EXPECT_EQ(entry(c, 1).name(), "<b>Loud</b> & a name far too long for one entry of the list");
  // The cut falls after 32 characters of the raw name, with its tags counted as ordinary
  // characters, and "..." follows.
  EXPECT_EQ(platform::rich_text_plain(column(c, 1, p::kEntryName)),
            "<b>Loud</b> & a name far too lon...");
  EXPECT_EQ(column(c, 1, p::kEntryPlayers), "1/8");
  EXPECT_EQ(column(c, 1, p::kEntryBoot), "abc");
  // A room whose boot has no text form still gets its entry, with that column empty.
  EXPECT_EQ(column(c, 2, p::kEntryBoot), "");
  for (int i = 3; i < scenes::kTableListEntries; ++i) EXPECT_FALSE(entry(c, i).active_self());

  // More rooms than entries: the first ones in the service's order are shown.
  for (int i = 0; i < scenes::kTableListEntries; ++i)
    world.add_room("Extra " + std::to_string(i), 4, int32_t{100});
  world.step_seconds(1);
  // The table count covers all rooms, also those for which the list has no entry.
  EXPECT_EQ(text(c, p::kTableCountMain), std::to_string(3 + scenes::kTableListEntries) + " Tables");
  for (int i = 0; i < scenes::kTableListEntries; ++i) EXPECT_TRUE(entry(c, i).active_self());
  // Three rooms come before the extra ones, so entry k shows extra room k - 3. For the last entry,
  // k is the number of entries less 1, which gives the number less 4.
  EXPECT_EQ(entry(c, scenes::kTableListEntries - 1).name(),
            "Extra " + std::to_string(scenes::kTableListEntries - 4));
}

// The first three rooms each miss on one point: the size, a free seat, the boot. Two rooms then
// fit, and the earlier one in the list must win.
TEST(TableFinder, PlayNowJoinsTheFirstRoomWithTheBootTheSizeAndAFreeSeat) {
  ClientWorld world;
  world.add_room("Eight seats", 8, int32_t{300});
  world.add_room("Full", 6, int32_t{300}, 6);
  world.add_room("Cheaper", 6, int32_t{200});
  // The boot compares as text: a room whose "type" is the text "300" matches too.
  world.add_room("First match", 6, std::string("300"));
  world.add_room("Second match", 6, int32_t{300});
  TestClient& c = lobby_client(world);
  // Slider at 3 and choice 1 ask for boot 300 and six seats.
  play_now(c, 3, 1);
  ASSERT_TRUE(world.step_until([&] { return c.net().in_room(); }));
  EXPECT_EQ(c.net().room()->name, "First match");
}

TEST(TableFinder, PlayNowMakesARoomWithAFreshNameTheBootAndTheSize) {
  // The first name this seed draws is taken already, by a room play now does not pick.
  const uint64_t seed = 77;
  // A second generator with the client's seed foretells the name play now will draw. This holds as
  // long as the client draws nothing else first; otherwise the taken name is not met and the
  // redraw goes untested.
  platform::SeededRandom draw(seed);
  const std::string taken = "Poker Table " + std::to_string(draw.uniform_int(1000, 9998));
  ClientWorld world;
  // Four seats and boot 100 do not fit the request below for eight seats and boot 1000, so this
  // room blocks a name without being joined.
  world.add_room(taken, 4, int32_t{100});
  TestClient& c = lobby_client(world, seed);
  play_now(c, 10, 2);
  ASSERT_TRUE(world.step_until([&] { return c.net().in_room(); }));
  const platform::net::NetRoom& room = *c.net().room();
  EXPECT_TRUE(std::regex_match(room.name, std::regex("Poker Table [1-9][0-9]{3}")));
  EXPECT_NE(room.name, taken);
  // "Poker Table " is 12 characters long, so the number starts at index 12. The pattern above
  // would also accept 9999, which lies outside the range drawn from.
  EXPECT_LE(std::stoi(room.name.substr(12)), 9998);
  EXPECT_EQ(room.max_players, 8);
  ASSERT_EQ(room.props.count("type"), 1u);
  EXPECT_EQ(room.props.at("type"), platform::net::Value(int32_t{1000}));
  EXPECT_EQ(room.lobby_props, std::vector<std::string>{"type"});
  EXPECT_TRUE(c.net().is_master());
  // The maker reaches the table through on_created_room, which loads the scene once the service
  // has confirmed the room.
  ASSERT_TRUE(world.step_until([&] { return c.engine().scene()->name() == "Table"; }));

  // Another client's list shows it with its creator inside and its boot.
  TestClient& other = lobby_client(world, 2);
  // The lobby holds two rooms, the blocking one and the new one, in an order the test does not
  // assume. The search fails once it would pass index 1.
  int i = 0;
  while (entry(other, i).name() != room.name) ASSERT_LT(++i, 2);
  EXPECT_EQ(column(other, i, p::kEntryPlayers), "1/8");
  EXPECT_EQ(column(other, i, p::kEntryBoot), "1000");
}

// With no rooms listed, both the search and the set of taken names are empty, and the first name
// drawn is used.
TEST(TableFinder, PlayNowInAnEmptyLobbyMakesARoom) {
  ClientWorld world;
  TestClient& c = lobby_client(world);
  play_now(c, 3, 1);
  ASSERT_TRUE(world.step_until([&] { return c.net().in_room(); }));
  EXPECT_EQ(c.net().room()->max_players, 6);
  EXPECT_EQ(c.net().room()->props.at("type"), platform::net::Value(int32_t{300}));
}

TEST(TableFinder, ThePlayNowPanelOpensAtTheLowestBootAndKeepsTheSize) {
  ClientWorld world;
  TestClient& c = lobby_client(world);
  press(c, p::kPlayNowButton);
  EXPECT_TRUE(shown(c, p::kPlayNowPanel));
  EXPECT_EQ(text(c, p::kMinBootText), "Minimum boot : 100/1000");
  // Moving the slider alone must change the text, which shows that its change handler is
  // connected.
  widget<platform::Slider>(c, p::kMinBootSlider).set_value(7);
  EXPECT_EQ(text(c, p::kMinBootText), "Minimum boot : 700/1000");
  widget<platform::Dropdown>(c, p::kMaxPlayerDropdown).set_value(2);
  press(c, p::kPlayNowBackButton);
  press(c, p::kPlayNowButton);
  // Reopening resets the boot but not the seat choice, so the two widgets are expected to differ
  // here.
  EXPECT_EQ(widget<platform::Slider>(c, p::kMinBootSlider).value(), 1);
  EXPECT_EQ(text(c, p::kMinBootText), "Minimum boot : 100/1000");
  EXPECT_EQ(widget<platform::Dropdown>(c, p::kMaxPlayerDropdown).value(), 2);
}

TEST(TableFinder, TheBootLabelShowsTheUnroundedProductWithoutTrailingZeros) {
  const std::pair<float, const char*> cases[] = {{1, "Minimum boot : 100/1000"},
                                                 {3, "Minimum boot : 300/1000"},
                                                 {10, "Minimum boot : 1000/1000"},
                                                 {2.5f, "Minimum boot : 250/1000"},
                                                 {0.125f, "Minimum boot : 12.5/1000"}};
  for (auto& [value, label] : cases) EXPECT_EQ(PokerMenu::boot_label(value), label) << value;
  EXPECT_EQ(PokerMenu::seat_limit(0), 4);
  EXPECT_EQ(PokerMenu::seat_limit(1), 6);
  EXPECT_EQ(PokerMenu::seat_limit(2), 8);
}

TEST(TableFinder, AFullOrUnreadableListEntryDoesNothing) {
  ClientWorld world;
  world.add_room("Full", 4, int32_t{100}, 4);
  TestClient& c = lobby_client(world);
  ASSERT_EQ(column(c, 0, p::kEntryPlayers), "4/4");
  {
    // The capture starts after the client has entered the lobby, because the message logged on
    // connecting also contains "joining".
    platform::LogCapture log;
    press(c, p::kLobbyButton);
    // Entries are renamed after their rooms, so the path to the button ends in the room's name.
    press(c, std::string(p::kTableList) + "/Full");
    world.step(5);
    EXPECT_TRUE(c.net().in_lobby());
    EXPECT_EQ(c.client->menu()->ErrorDialog(), "");
    EXPECT_FALSE(log.contains_substring("joining"));
  }
  // The cases cover no slash, two slashes, an empty side and a side that is no number.
  for (const char* bad : {"abc", "1/6/8", "/6", "1/", "", "one/6"}) {
    SCOPED_TRACE(bad);
    // The label is set again for each case, since a list refresh during the steps below could
    // write "4/4" back. Calling the handler straight afterwards leaves no frame for that.
    label(c, entry(c, 0), p::kEntryPlayers).set_text(bad);
    platform::LogCapture log;
    c.client->menu()->OnRoomJoinFromList(entry(c, 0));
    EXPECT_TRUE(log.contains_substring("does not read players/seats"));
    world.step(5);
    EXPECT_TRUE(c.net().in_lobby());
  }
}

TEST(TableFinder, ARoomNameTakenMeanwhileGivesTheCreationErrorText) {
  ClientWorld world;
  // Same seed, same draw: both press play in the same frame and ask for the same name.
  TestClient& a = lobby_client(world, 9);
  TestClient& b = lobby_client(world, 9);
  // No step runs between the two calls, so b's list cannot show a's new table yet. Neither finds a
  // room to join, and both go on to make one.
  play_now(a, 2, 0);
  play_now(b, 2, 0);
  ASSERT_TRUE(world.step_until([&] { return !b.client->menu()->ErrorDialog().empty(); }));
  EXPECT_EQ(b.client->menu()->ErrorDialog(),
            "Error: Can't create room (room name maybe already used).");
  EXPECT_TRUE(shown(b, p::kErrorDialog));
  // Long enough for the dialog to clear itself and for b's list to pick up a's table, which the
  // second try depends on.
  world.step_seconds(4.1);
  EXPECT_EQ(b.client->menu()->ErrorDialog(), "");
  EXPECT_TRUE(a.net().in_room());
  // The refused client may try again: now it finds the other's room.
  play_now(b, 2, 0);
  ASSERT_TRUE(world.step_until([&] { return b.net().in_room(); }));
  EXPECT_EQ(b.net().room()->name, a.net().room()->name);
}

TEST(TableFinder, TwoClientsMeetAtOneTableAndALeaverComesBackToTheLobby) {
  ClientWorld world;
  TestClient& a = lobby_client(world, 3);
  TestClient& b = lobby_client(world, 4);
  account::Profile(a.prefs()).set_chips(5000);
  account::Profile(b.prefs()).set_chips(5000);
  play_now(a, 3, 1);
  ASSERT_TRUE(world.step_until([&] { return a.engine().scene()->name() == "Table"; }));
  const std::string room = a.net().room()->name;
  // Gives b's list one refresh period to show the new table.
  world.step_seconds(1);
  ASSERT_EQ(entry(b, 0).name(), room);
  EXPECT_EQ(column(b, 0, p::kEntryPlayers), "1/6");
  EXPECT_EQ(column(b, 0, p::kEntryBoot), "300");
  press(b, p::kLobbyButton);
  press(b, std::string(p::kTableList) + "/" + room);
  // Only the room's scene synchronisation takes the joiner to the table.
  ASSERT_TRUE(world.step_until([&] { return b.engine().scene()->name() == "Table"; }));
  EXPECT_EQ(b.net().room()->name, room);
  // Waits until both table scenes are running and each side counts two players, so that b leaves a
  // table at which both have arrived.
  ASSERT_TRUE(world.step_until([&] {
    auto* ta = table::TableManager::Instance(a.engine());
    auto* tb = table::TableManager::Instance(b.engine());
    return ta && tb && a.net().players().size() == 2 && b.net().players().size() == 2;
  }));

  const int connections = world.connections();
  table::TableManager::Instance(b.engine())->LeaveRoom();
  ASSERT_TRUE(world.step_until([&] { return b.engine().scene()->name() == "Menu"; }));
  ASSERT_TRUE(world.step_until([&] { return b.net().in_lobby(); }));
  // Returning to the lobby must not open a further connection to the service.
  EXPECT_EQ(world.connections(), connections);
  EXPECT_TRUE(shown(b, p::kMainMenuPanel));
  world.step_seconds(1.1);
  // The room outlives the leaver: a is still seated, so the count falls from two back to one.
  EXPECT_EQ(column(b, 0, p::kEntryPlayers), "1/6");
}

}  // namespace
}  // namespace menu
