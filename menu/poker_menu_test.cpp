// PokerMenu over a headless menu scene: start-up, the profile display, the
// error text and sign-out. Clients are GameClients on an in-process room
// service with fake HTTP transports; widgets are pressed by their paths.
#include "menu/poker_menu.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "account/profile.h"
#include "account/web_apis_data.h"
#include "apps/client/client_test_world.h"
#include "menu/menu_test_support.h"
#include "platform/log.h"
#include "platform/widgets.h"
#include "scenes/menu_scene.h"

namespace menu {
namespace {

namespace p = scenes::menu_paths;
using client::testing::ClientWorld;
using client::testing::TestClient;
using testing::sign_in;

// add() returns with on_created done but no frame run yet, so the first checks see the scene as
// the menu left it at creation.
TEST(MenuStartUp, SignedOutTheStartPanelStaysAndOnlyTheLeaderboardIsAsked) {
  ClientWorld world;
  TestClient& c = world.add();
  EXPECT_TRUE(shown(c, p::kStartPanel));
  EXPECT_FALSE(shown(c, p::kMainMenuPanel));
  EXPECT_EQ(text(c, p::kNameMain), "");
  EXPECT_EQ(text(c, p::kWinningCard), "");  // the display was not refreshed
  // The first step runs on_first_frame, which sends the requests and starts the repeated call.
  world.step();
  EXPECT_EQ(c.posts_of("GetLeaderBoard").size(), 1u);
  EXPECT_TRUE(c.posts_of("GetUserData").empty());
  EXPECT_EQ(c.engine().device().sleep_timeout(), platform::Device::kNeverSleep);
  EXPECT_TRUE(c.client->menu()->is_invoking("TableAndPlayerCount"));
  ASSERT_TRUE(world.step_until([&] { return c.net().in_lobby(); }));
  EXPECT_EQ(c.net().game_version(), "0.9");
  EXPECT_EQ(world.connections(), 1);
}

// The callback given to add() fills the store before the menu is created, so on_created already
// finds a signed-in profile.
TEST(MenuStartUp, SignedInTheMainMenuShowsTheStoredProfileAtOnceThenTheFreshOne) {
  ClientWorld world;
  TestClient& c = world.add(1, [](TestClient& t) {
    // sign_in stores no chips. The 700 written next differs from the 1500 of the later reply, so
    // the two displays can be told apart.
    sign_in(t);
    account::Profile(t.prefs()).set_chips(700);
  });
  // Before the first frame: the stored profile.
  EXPECT_FALSE(shown(c, p::kStartPanel));
  EXPECT_TRUE(shown(c, p::kMainMenuPanel));
  EXPECT_EQ(text(c, p::kNameMain), "Stored");
  EXPECT_EQ(text(c, p::kChipsMain), "700");
  EXPECT_EQ(c.net().player_name(), "Stored");
  world.step();
  ASSERT_EQ(c.posts_of("GetUserData").size(), 1u);
  EXPECT_EQ(c.posts_of("GetLeaderBoard").size(), 1u);
  // The reply is addressed by the index of its post, and the labels are checked after one more
  // step.
  c.http.reply(c.posts_of("GetUserData")[0], testing::user_data_reply("Fresh", 1500));
  world.step();
  EXPECT_EQ(text(c, p::kNameMain), "Fresh");
  EXPECT_EQ(text(c, p::kChipsMain), "1500");
}

TEST(MenuStartUp, AMenuLoadedAgainWhileConnectedMakesNoNewConnection) {
  ClientWorld world;
  TestClient& c = world.add();
  ASSERT_TRUE(world.step_until([&] { return c.net().in_lobby(); }));
  // A new menu is created over the same room client, which is now past its initial state, so
  // on_created must not call connect.
  c.engine().load_scene(0);
  // Sixty steps give an unwanted second connection time to show in the count.
  world.step(60);
  EXPECT_TRUE(c.net().in_lobby());
  EXPECT_EQ(world.connections(), 1);
}

TEST(MenuStartUp, AFailedConnectionIsNotRetriedByTheMenu) {
  ClientWorld world;
  // Must come before add(), because the menu connects as it is created.
  world.service().set_accepting(false);
  platform::LogCapture log;
  TestClient& c = world.add();
  world.step(20);
  EXPECT_EQ(c.net().state(), platform::net::ClientState::disconnected);
  EXPECT_TRUE(log.contains_substring("menu: cannot reach the room service at"));
  // From here a retry would succeed. The count staying at 1, the refused attempt, and the state
  // staying disconnected show that the reloaded menu made none.
  world.service().set_accepting(true);
  c.engine().load_scene(0);
  world.step(60);
  EXPECT_EQ(world.connections(), 1);
  EXPECT_EQ(c.net().state(), platform::net::ClientState::disconnected);
}

// Starts signed out with an empty store, so every value checked below can only have come from the
// login reply.
TEST(MenuProfile, ALoginRefreshesEveryLabelOfTheThreePlaces) {
  ClientWorld world;
  TestClient& c = world.add();
  press(c, p::kStartLoginButton);
  type(c, p::kEmailLogInput, "ann@example.com");
  type(c, p::kPasswordLogInput, "secret");
  press(c, p::kLoginSubmitButton);
  const auto logins = c.posts_of("login");
  ASSERT_EQ(logins.size(), 1u);
  // Compares the whole list of names, so an extra, missing or reordered field fails too.
  EXPECT_EQ(c.http.posts()[logins[0]].names(),
            (std::vector<std::string>{"method", "Email", "Password"}));
  EXPECT_EQ(c.http.posts()[logins[0]].field("Email"), "ann@example.com");
  c.http.reply(logins[0], testing::login_reply());
  world.step();
  EXPECT_FALSE(shown(c, p::kLoginPanel));
  EXPECT_TRUE(shown(c, p::kMainMenuPanel));
  for (const char* path : {p::kNameMain, p::kNameCard, p::kNameProfile})
    EXPECT_EQ(text(c, path), "Ann") << path;
  for (const char* path : {p::kChipsMain, p::kChipsCard, p::kChipsProfile})
    EXPECT_EQ(text(c, path), "1200") << path;
  // The reply's avatar number 3 is an index from 0 into the menu's pictures.
  for (const char* path : {p::kAvatarMain, p::kAvatarCard, p::kAvatarProfile})
    EXPECT_EQ(picture(c, path), "Avatar3") << path;
  // Star 2 lights the first two of five in each row.
  for (const char* path : {p::kStarsMain, p::kStarsCard, p::kStarsProfile})
    EXPECT_EQ(stars(c, path), "11000") << path;
  EXPECT_EQ(text(c, p::kGenderCard), "Female");
  EXPECT_EQ(text(c, p::kAgeCard), "31");
  EXPECT_EQ(text(c, p::kGenderAgeProfile), "Female, 31");
  EXPECT_EQ(text(c, p::kHandsPlayedProfile), "Hands played: 40");
  // The reply carries this count as the text "9", while hands played comes as a number.
  EXPECT_EQ(text(c, p::kHandsWonProfile), "Hands won: 9");
  // 9 of 40 is 22.5 percent, truncated to 22.
  EXPECT_EQ(text(c, p::kWinningCard), "22%");
  EXPECT_EQ(text(c, p::kWinningProfile), "Winning percentage: 22%");
  // The edit form shows the same profile.
  EXPECT_EQ(input(c, p::kUsernameEditInput).text(), "Ann");
  EXPECT_EQ(input(c, p::kAgeEditInput).text(), "31");
  EXPECT_TRUE(toggle(c, p::kFemaleToggle).is_on());
  EXPECT_FALSE(toggle(c, p::kMaleToggle).is_on());
  // Exactly one picker child may be on. A second one would add its name to this text.
  EXPECT_EQ(picked_avatars(c), "3");
  // The client had no name at start-up, the store being empty, so the login must have passed this
  // one on.
  EXPECT_EQ(c.net().player_name(), "Ann");
}

TEST(MenuProfile, StatisticsShowTheTruncatedPercentageWithoutOverflow) {
  struct Case {
    int32_t played, won;
    const char* card;
  };
  // 2 of 3 is 66.67 percent and shows 66, where rounding would give 67. Half of INT32_MAX, rounded
  // down, falls just short of 50. The last case wins more hands than were played: the result is
  // not capped at 100, and 2147483647 * 100 needs the 64-bit product.
  const Case cases[] = {{0, 0, "0%"},
                        {3, 2, "66%"},
                        {7, 7, "100%"},
                        {3, 1, "33%"},
                        {INT32_MAX, INT32_MAX, "100%"},
                        {INT32_MAX, INT32_MAX / 2, "49%"},
                        {1, INT32_MAX, "214748364700%"}};
  ClientWorld world;
  TestClient& c = world.add();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.played) + " played, " + std::to_string(k.won) + " won");
    account::Profile(c.prefs()).set_hands_played(k.played);
    account::Profile(c.prefs()).set_hands_won(k.won);
    // Refreshes directly from the store. This works signed out as well, since only on_created
    // checks for a sign-in.
    c.client->menu()->setAllDetail();
    EXPECT_EQ(text(c, p::kHandsPlayedProfile), "Hands played: " + std::to_string(k.played));
    EXPECT_EQ(text(c, p::kHandsWonProfile), "Hands won: " + std::to_string(k.won));
    EXPECT_EQ(text(c, p::kWinningCard), k.card);
    EXPECT_EQ(text(c, p::kWinningProfile), std::string("Winning percentage: ") + k.card);
  }
}

// One client serves all the cases in turn, so each also proves that nothing is left over from the
// one before: the second must put out the five stars of the first.
TEST(MenuProfile, StarsAvatarsAndGenderFollowTheStoreWhateverItHolds) {
  struct Case {
    int32_t star, avatar;
    const char* gender;
    const char* age;
    const char* lit;      // each row, child order
    const char* picture;  // of all three avatar images
    const char* picked;   // avatar picker toggles on
    const char* gender_age;
    bool female;
  };
  // Avatars 0 to 7 have pictures. Numbers 8 and -1 fall back to Avatar0 but match no picker child,
  // hence the empty picked text. Star 9 fills the row and -1 leaves it dark. Lower-case "female"
  // is shown as stored, yet selects the male toggle.
  const Case cases[] = {
      {5, 0, "Male", "25", "11111", "Avatar0", "0", "Male, 25", false},
      {0, 2, "Female", "40", "00000", "Avatar2", "2", "Female, 40", true},
      {3, 7, nullptr, nullptr, "11100", "Avatar7", "7", ", ", false},  // keys missing
      {9, 8, "female", "1", "11111", "Avatar0", "", "female, 1", false},
      {-1, -1, "Male", "", "00000", "Avatar0", "", "Male, ", false},
  };
  ClientWorld world;
  TestClient& c = world.add();
  for (const Case& k : cases) {
    SCOPED_TRACE("star " + std::to_string(k.star) + ", avatar " + std::to_string(k.avatar));
    account::Profile pr(c.prefs());
    pr.set_star(k.star);
    pr.set_avatar(k.avatar);
    if (k.gender) {
      pr.set_gender(k.gender);
      pr.set_age(k.age);
    } else {
      // Wipes the gender and age left by the previous case, so that the keys are missing and not
      // merely empty. Star and avatar go with them and have to be written again.
      c.prefs().delete_all();
      pr.set_star(k.star);
      pr.set_avatar(k.avatar);
    }
    c.client->menu()->setAllDetail();
    for (const char* row : {p::kStarsMain, p::kStarsProfile, p::kStarsCard})
      EXPECT_EQ(stars(c, row), k.lit) << row;
    for (const char* path : {p::kAvatarMain, p::kAvatarCard, p::kAvatarProfile})
      EXPECT_EQ(picture(c, path), k.picture) << path;
    EXPECT_EQ(picked_avatars(c), k.picked);
    EXPECT_EQ(text(c, p::kGenderAgeProfile), k.gender_age);
    EXPECT_EQ(toggle(c, p::kFemaleToggle).is_on(), k.female);
    EXPECT_EQ(toggle(c, p::kMaleToggle).is_on(), !k.female);
  }
}

// A name with markup must neither format the label nor lose characters.
TEST(MenuProfile, TextsFromTheStoreShowAsTyped) {
  ClientWorld world;
  TestClient& c = world.add();
  account::Profile(c.prefs()).set_user_name("<b>Bo</b> & co");
  c.client->menu()->setAllDetail();
  // The label holds the escaped form, so it is turned back before comparing. The input field below
  // holds the raw name and is compared as it is.
  EXPECT_EQ(platform::rich_text_plain(text(c, p::kNameMain)), "<b>Bo</b> & co");
  EXPECT_EQ(input(c, p::kUsernameEditInput).text(), "<b>Bo</b> & co");
}

TEST(MenuSignOut, ErasesEveryKeyKeepsTheOutboxAndTheConnectionAndShowsTheStartPanel) {
  ClientWorld world;
  TestClient& c = world.add(1, [](TestClient& t) {
    sign_in(t);
    // Both switches are set away from their defaults, so reading "true" after the sign-out proves
    // that these values are gone.
    t.prefs().set_string("IsSoundOn", "false");
    t.prefs().set_string("IsVibrationOn", "false");
  });
  ASSERT_TRUE(world.step_until([&] { return c.net().in_lobby(); }));
  // A chip change not yet delivered.
  account::WebApisData::_ins(c.engine())->CallUpdateChipsAPI(-100);
  // The post is left unanswered on purpose, so the change is still pending when the player signs
  // out.
  ASSERT_EQ(c.posts_of("UpdateChips").size(), 1u);
  press(c, p::kLogoutButton);
  world.step();
  for (const char* key : {"isLogin", "PlayerID", "UserName", "Chips", "Token", "Avatar", "Star",
                          "Gender", "Age", "HandsPlayed", "HandsWon"})
    EXPECT_FALSE(c.prefs().has_key(key)) << key;
  // The switches were erased too: the reloaded menu's sound manager is back at its defaults.
  EXPECT_EQ(c.prefs().get_string("IsSoundOn"), "true");
  EXPECT_EQ(c.prefs().get_string("IsVibrationOn"), "true");
  EXPECT_TRUE(shown(c, p::kStartPanel));
  EXPECT_FALSE(shown(c, p::kMainMenuPanel));
  // Blank because the reloaded menu finds nobody signed in and does not refresh the display.
  EXPECT_EQ(text(c, p::kNameMain), "");
  // The wipe clears the store but not the room client, and the new menu sets a name only when the
  // client has none.
  EXPECT_EQ(c.net().player_name(), "Stored");
  world.step(60);
  EXPECT_TRUE(c.net().in_lobby());
  EXPECT_EQ(world.connections(), 1);
  // The change is still to be delivered: the new menu's account client sends it again.
  ASSERT_EQ(c.posts_of("UpdateChips").size(), 2u);
  // back() is the second sending, made after the wipe, and it must carry the same amount as the
  // first.
  EXPECT_EQ(c.http.posts()[c.posts_of("UpdateChips").back()].field("Chips"), "-100");
  // Once it is through, the session ends at the service too, with the id and
  // token the wipe erased.
  c.http.reply(
      c.posts_of("UpdateChips").back(),
      R"({"status":"ok","message":"done","data":{"Outcome":"applied","Reason":"","Chips":0}})");
  world.step(2);
  ASSERT_EQ(c.posts_of("Logout").size(), 1u);
  EXPECT_EQ(c.http.posts()[c.posts_of("Logout")[0]].field("PlayerID"), "7");
  EXPECT_EQ(c.http.posts()[c.posts_of("Logout")[0]].field("Token"), "tok-7-0123456789");
}

// Produces a real refusal from the room service, then follows the text through its four seconds on
// the game clock.
TEST(MenuErrorText, IsShownAndClearedFourSecondsLater) {
  ClientWorld world;
  TestClient& c = world.add();
  ASSERT_TRUE(world.step_until([&] { return c.net().in_lobby(); }));
  PokerMenu& m = *c.client->menu();
  // A join by a name no room has, as a list entry left from a vanished room.
  platform::GameObject& entry = *scenes::table_list_entry(*c.engine().scene(), 0);
  entry.set_name("Poker Table 4242");
  label(c, entry, p::kEntryPlayers).set_text("1/6");
  m.OnRoomJoinFromList(entry);
  // The refusal arrives some steps after the join was asked for, so the test waits for the text
  // itself.
  ASSERT_TRUE(world.step_until([&] { return !m.ErrorDialog().empty(); }));
  // Read straight after the step that set the text, so it is the time from which the deadline was
  // counted.
  const double set_at = c.engine().time();
  // rfind with position 0 tests for a prefix. The size check after it makes sure that further text
  // follows the fixed part.
  EXPECT_EQ(m.ErrorDialog().rfind("Error: Can't join room (full or unknown room name). ", 0), 0u);
  EXPECT_GT(m.ErrorDialog().size(),
            std::string("Error: Can't join room (full or unknown room name). ").size());
  // The deadline was computed from time_f(), so the expected value takes the same detour through
  // float; without it the two could differ by the rounding. The 4 is kErrorSeconds.
  EXPECT_DOUBLE_EQ(m.timeToClearDialog, static_cast<double>(static_cast<float>(set_at)) + 4);
  EXPECT_TRUE(shown(c, p::kErrorDialog));
  // Equality holds only while the message fits the error line's 160 characters; a longer one would
  // be cut and end in "...".
  EXPECT_EQ(platform::rich_text_plain(text(c, p::kErrorDialogText)), m.ErrorDialog());
  world.step_until([&] { return c.engine().time() >= set_at + 3.9; });
  EXPECT_TRUE(shown(c, p::kErrorDialog));
  // The margin past 4 seconds leaves room for the fixed step that does the clearing and for the
  // float rounding of the deadline.
  world.step_until([&] { return c.engine().time() >= set_at + 4.02; });
  EXPECT_EQ(m.ErrorDialog(), "");
  EXPECT_FALSE(shown(c, p::kErrorDialog));
  EXPECT_EQ(text(c, p::kErrorDialogText), "");
  EXPECT_TRUE(c.net().in_lobby());  // the player may try again
}

}  // namespace
}  // namespace menu
