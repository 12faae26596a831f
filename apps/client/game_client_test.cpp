// The client bootstrap: the scenes in build order, the start that connects
// and joins the lobby, the account client reaching the configured service,
// the player-name sink, and the store file in the data folder.
#include "apps/client/game_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "account/profile.h"
#include "account/web_apis_data.h"
#include "apps/client/client_test_world.h"
#include "menu/poker_menu.h"
#include "scenes/menu_scene.h"

namespace client {
namespace {

using testing::ClientWorld;

TEST(GameClient, StartsOnTheMenuConnectedInTheLobby) {
  ClientWorld world;
  auto& c = world.add();
  EXPECT_EQ(c.engine().scene_name(0), "Menu");
  EXPECT_EQ(c.engine().scene_name(1), "Table");
  ASSERT_NE(c.client->menu(), nullptr);
  ASSERT_TRUE(world.step_until([&] { return c.net().in_lobby(); }));
  EXPECT_EQ(c.net().game_version(), "0.9");
  EXPECT_TRUE(c.net().auto_sync_scene());
  // The leaderboard goes to the configured service, signed in or not.
  ASSERT_EQ(c.posts_of("GetLeaderBoard").size(), 1u);
  EXPECT_EQ(c.http.posts()[0].url, testing::kTestApi);
  EXPECT_TRUE(c.posts_of("GetUserData").empty());
}

TEST(GameClient, TheAccountClientNamesThePlayerOnTheRoomService) {
  ClientWorld world;
  auto& c = world.add(1, [](testing::TestClient& t) {
    account::Profile p(t.prefs());
    p.set_signed_in();
    p.set_player_id("7");
    p.set_user_name("Stored");
    p.set_token("tok-7-0123456789");
  });
  EXPECT_EQ(c.net().player_name(), "Stored");
  world.step();
  ASSERT_EQ(c.posts_of("GetUserData").size(), 1u);
  const size_t i = c.posts_of("GetUserData")[0];
  EXPECT_EQ(c.http.posts()[i].url, testing::kTestApi);
  // 31 bytes, then a two-byte letter across the room service's 32-byte bound.
  c.http.reply(i,
               "{\"message\":\"Get Data of given Player\",\"data\":{\"Username\":"
               "\"abcdefghijklmnopqrstuvwxyz01234\u00e9xyz\",\"AvtarId\":1,\"Chips\":900,"
               "\"Star\":1,\"Gender\":\"Male\",\"Age\":\"30\",\"HandsPlayed\":0,\"HandsWon\":0}}");
  world.step();
  // Cut before the letter, not inside it.
  EXPECT_EQ(c.net().player_name(), "abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(account::Profile(c.prefs()).chips(), 900);
}

TEST(GameClient, KeepsItsStoreAndOutboxInTheDataFolder) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("poker-client-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  platform::net::InProcessRoomService service;
  platform::FakeTransport http;
  ClientSettings s;
  s.data_dir = dir.string();
  auto parts = [&] {
    ClientParts p;
    p.rooms = [&] { return service.make_transport(); };
    p.http = &http;
    return p;
  };
  {
    GameClient c(s, parts());
    EXPECT_EQ(c.store_path(), (dir / "client.db").string());
    c.start();
    account::Profile(c.engine().prefs()).set_chips(1234);
    // A chip change waits in the outbox, in the same file.
    account::WebApisData::_ins(c.engine())->CallUpdateChipsAPI(-50);
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "client.db"));
  {
    GameClient c(s, parts());
    c.start();
    EXPECT_EQ(account::Profile(c.engine().prefs()).chips(), 1234);
    c.engine().step();
    // The earlier run's change goes out again (once per run until answered).
    size_t chip_posts = 0;
    for (auto& post : http.posts()) chip_posts += post.field("method") == "UpdateChips";
    EXPECT_EQ(chip_posts, 2u);
  }
  std::filesystem::remove_all(dir);
}

TEST(GameClient, SettingsComeFromTheEnvironment) {
  const char* names[] = {"POKER_ACCOUNTS_URL", "POKER_ROOMS_URL", "POKER_CA_FILE",
                         "POKER_DATA_DIR"};
  for (const char* n : names) ::unsetenv(n);
  const ClientSettings d = settings_from_env();
  EXPECT_EQ(d.accounts_url, "http://127.0.0.1:8080");
  EXPECT_EQ(d.rooms_address, "ws://127.0.0.1:7070");
  EXPECT_EQ(d.ca_file, "");
  EXPECT_EQ(d.data_dir, "");
  ::setenv("POKER_ACCOUNTS_URL", "https://a.example", 1);
  ::setenv("POKER_ROOMS_URL", "wss://r.example:7443/", 1);
  ::setenv("POKER_CA_FILE", "/etc/ca.pem", 1);
  ::setenv("POKER_DATA_DIR", "/tmp/poker-x", 1);
  const ClientSettings e = settings_from_env();
  for (const char* n : names) ::unsetenv(n);
  EXPECT_EQ(e.accounts_url, "https://a.example");
  EXPECT_EQ(e.rooms_address, "wss://r.example:7443/");
  EXPECT_EQ(e.ca_file, "/etc/ca.pem");
  EXPECT_EQ(e.data_dir, "/tmp/poker-x");
}

}  // namespace
}  // namespace client
