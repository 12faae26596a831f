// Two headless clients against a real poker-accounts and a real poker-rooms
// on loopback: each signs in through the login form and sees its profile;
// the first presses play now (boot 300, 6 seats) and makes a table, the
// second finds it in its list as 1/6 with "300" and joins; both end in the
// table scene of that room.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "account/profile.h"
#include "apps/client/game_client.h"
#include "menu/poker_menu.h"
#include "platform/http/curl_transport.h"
#include "platform/widgets.h"
#include "scenes/menu_scene.h"
#include "services/accounts/test_server.h"
#include "services/rooms/test_support.h"

namespace client {
namespace {

namespace fs = std::filesystem;
namespace p = scenes::menu_paths;
using Clock = std::chrono::steady_clock;

// One client with a data directory of its own. The scene is fetched anew on each call because the
// engine moves from the menu to the table during the test, so a kept reference could go stale.
struct Player {
  fs::path dir;
  std::unique_ptr<GameClient> client;

  platform::Scene& scene() { return *client->engine().scene(); }
  template <typename T>
  T& widget(const std::string& path) {
    // Throwing names the bad path in the test's failure, where a null pointer would crash the
    // whole run.
    platform::GameObject* o = scene().find(path);
    if (!o || !o->get_component<T>()) throw std::runtime_error("no widget at " + path);
    return *o->get_component<T>();
  }
  const std::string& text(const std::string& path) { return widget<platform::Label>(path).text(); }
  bool press(const std::string& path) { return widget<platform::Button>(path).click(); }
};

class ClientLoopback : public ::testing::Test {
 protected:
  ClientLoopback() : accounts("sqlite") {}
  // Each client is destroyed before its directory is removed, so it is no longer using the files.
  // The error_code overload reports a failed removal without throwing, which matters in a
  // destructor. The servers are members and are still alive here.
  ~ClientLoopback() override {
    for (auto& pl : players) {
      pl->client.reset();
      std::error_code ec;
      fs::remove_all(pl->dir, ec);
    }
  }

  Player& add_player(const std::string& tag) {
    auto pl = std::make_unique<Player>();
    // The tag separates the clients of one test and the process id separates test runs in
    // parallel. Ids are reused, so leftovers of an earlier run are deleted first.
    pl->dir = fs::temp_directory_path() / ("poker-client-" + tag + "-" + std::to_string(getpid()));
    fs::remove_all(pl->dir);
    ClientSettings s;
    s.accounts_url = "http://127.0.0.1:" + std::to_string(accounts.port());
    s.rooms_address = rooms.url();
    s.data_dir = pl->dir.string();
    pl->client = std::make_unique<GameClient>(s);
    // Pinned before start(), so the client does not depend on the host's network state from its
    // first step.
    pl->client->engine().device().pin_reachability(platform::Reachability::via_local_network);
    pl->client->start();
    players.push_back(std::move(pl));
    // Points at the heap object, not at the vector's slot, so it stays valid when a later player
    // makes the vector grow.
    return *players.back();
  }

  // Frames for every client, in real time, until done() holds (bounded).
  bool run_until(const std::function<bool()>& done, double seconds = 20) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    // done() is tested before the deadline, so a condition that already holds needs no frame, and
    // one met by the last frame still succeeds.
    while (!done()) {
      if (Clock::now() > deadline) return false;
      // Steps all the clients, whichever one is being waited for, so the first player's connection
      // stays served while the second signs in.
      for (auto& pl : players) {
        pl->client->curl()->wait(1);
        pl->client->engine().step();
      }
    }
    return true;
  }

  void register_account(const std::string& email, const std::string& name) {
    auto r = accounts.post("method=registration&Email=" + accounts::testing::enc(email) +
                           "&Username=" + accounts::testing::enc(name) + "&Password=secret-pw");
    ASSERT_EQ(r.status, 200u) << r.body;
  }

  // Returns void because ASSERT macros require it; a failed one leaves only this helper, not the
  // calling test. The login is answered over HTTP, so the menu panel appears some frames after the
  // press and has to be waited for.
  void sign_in(Player& pl, const std::string& email) {
    ASSERT_TRUE(pl.press(p::kStartLoginButton));
    pl.widget<platform::InputField>(p::kEmailLogInput).set_text(email);
    pl.widget<platform::InputField>(p::kPasswordLogInput).set_text("secret-pw");
    ASSERT_TRUE(pl.press(p::kLoginSubmitButton));
    ASSERT_TRUE(run_until([&] { return pl.scene().find(p::kMainMenuPanel)->active_self(); }));
  }

  accounts::testing::TestServer accounts;
  rooms::testing::ServerProcess rooms;
  std::vector<std::unique_ptr<Player>> players;
};

TEST_F(ClientLoopback, OneClientMakesATableWithPlayNowAndAnotherJoinsItFromTheList) {
  ASSERT_TRUE(rooms.started());
  register_account("ann@example.com", "Ann");
  register_account("bob@example.com", "Bob");

  Player& a = add_player("a");
  sign_in(a, "ann@example.com");
  EXPECT_EQ(a.text(p::kNameMain), "Ann");
  EXPECT_EQ(a.text(p::kChipsMain), "5000");
  EXPECT_EQ(a.text(p::kGenderAgeProfile), "Male, 25");
  // Signing in to the account service does not imply that the room service is ready, so the lobby
  // is awaited before a table is made.
  ASSERT_TRUE(run_until([&] { return a.client->net().in_lobby(); }));

  ASSERT_TRUE(a.press(p::kPlayNowButton));
  // Slider value 3 and dropdown entry 1 are positions, not amounts: the second client later reads
  // them back as boot "300" and "1/6".
  a.widget<platform::Slider>(p::kMinBootSlider).set_value(3);
  a.widget<platform::Dropdown>(p::kMaxPlayerDropdown).set_value(1);
  ASSERT_TRUE(a.press(p::kPlayButton));
  ASSERT_TRUE(run_until([&] { return a.scene().name() == "Table"; }));
  const std::string room = a.client->net().room()->name;
  EXPECT_TRUE(std::regex_match(room, std::regex("Poker Table [0-9]{4}"))) << room;

  Player& b = add_player("b");
  sign_in(b, "bob@example.com");
  EXPECT_EQ(b.text(p::kNameMain), "Bob");
  platform::GameObject* entry = nullptr;
  ASSERT_TRUE(run_until([&] {
    // Looked up again on each pass, since the entry appears only once the room list has reached
    // this client. No frame runs between the end of this wait and the click on entry, so the
    // pointer is still the one just found.
    entry = b.scene().find(std::string(p::kTableList) + "/" + room);
    return entry && entry->active_self();
  }));
  EXPECT_EQ(entry->find(p::kEntryPlayers)->get_component<platform::Label>()->text(), "1/6");
  EXPECT_EQ(entry->find(p::kEntryBoot)->get_component<platform::Label>()->text(), "300");
  ASSERT_TRUE(b.press(p::kLobbyButton));
  ASSERT_TRUE(entry->get_component<platform::Button>()->click());
  ASSERT_TRUE(run_until([&] { return b.scene().name() == "Table"; }));
  ASSERT_NE(b.client->net().room(), nullptr);
  EXPECT_EQ(b.client->net().room()->name, room);
  // Each client learns of the join in its own time, so both player lists must reach two.
  ASSERT_TRUE(run_until([&] {
    return a.client->net().players().size() == 2 && b.client->net().players().size() == 2;
  }));
  EXPECT_EQ(a.scene().name(), "Table");

  // The first deal's boots reach the same account service from the table scene.
  ASSERT_TRUE(run_until([&] {
    // The profile is rebuilt from the preferences on each pass, so it shows current chips. Chips
    // below 5000 show that a boot was taken, and the empty outboxes show that no entry is still
    // waiting.
    return account::Profile(a.client->engine().prefs()).chips() < 5000 &&
           account::Profile(b.client->engine().prefs()).chips() < 5000 &&
           a.client->outbox().entries().empty() && b.client->outbox().entries().empty();
  }));
}

}  // namespace
}  // namespace client
