// A headless client's menu, signed in against a real poker-accounts on
// 127.0.0.1: one 20000 pack bought in the sandbox store and one video watched
// raise the service's balance by exactly 21000, also when the client process
// is killed right after the purchase and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "account/outbox.h"
#include "account/profile.h"
#include "apps/client/game_client.h"
#include "menu/poker_menu.h"
#include "platform/ads/sandbox_ads.h"
#include "platform/http/curl_transport.h"
#include "platform/http/loopback_port.h"
#include "platform/widgets.h"
#include "scenes/menu_scene.h"
#include "services/accounts/test_server.h"

namespace shop {
namespace {

namespace fs = std::filesystem;
namespace paths = scenes::menu_paths;
using Clock = std::chrono::steady_clock;

constexpr const char* kEmail = "buyer@example.com";
constexpr const char* kPassword = "pass-word-1";

// One client process on the test's data folder.
class Client {
 public:
  Client(const fs::path& dir, unsigned short accounts_port) {
    client::ClientSettings s;
    s.accounts_url = "http://127.0.0.1:" + std::to_string(accounts_port);
    s.rooms_address = "ws://127.0.0.1:" + std::to_string(platform::unused_loopback_port());
    s.data_dir = dir.string();
    client::ClientParts parts;
    platform::store::SandboxStoreSettings store;  // the player chooses in the dialog
    store.state_dir = (dir / "sandbox-store").string();
    store.catalogue = platform::store::SandboxStoreSettings::default_catalogue();
    parts.store = store;
    c = std::make_unique<client::GameClient>(s, std::move(parts));
    c->engine().device().pin_reachability(platform::Reachability::via_local_network);
    c->start();
  }

  platform::Engine& engine() { return c->engine(); }
  account::Profile profile() { return account::Profile(engine().prefs()); }
  platform::GameObject* at(const char* path) { return engine().scene()->find(path); }
  bool press(const char* path) {
    platform::GameObject* o = at(path);
    auto* b = o ? o->get_component<platform::Button>() : nullptr;
    return b && b->click();
  }
  bool shown(const char* path) {
    platform::GameObject* o = at(path);
    return o && o->active_in_hierarchy();
  }
  bool outbox_empty() {
    account::SqliteOutboxStore box(
        static_cast<platform::SqlitePrefStore&>(engine().prefs()).database());
    return box.entries().empty();
  }
  // Runs frames until the condition holds (the engine's clock runs ahead of
  // the wall clock; only the service's answers take real time).
  bool run_until(const std::function<bool()>& done, double seconds = 20) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
      if (Clock::now() > deadline) return false;
      c->curl()->wait(2);
      engine().step();
    }
    return true;
  }
  void run_seconds(double s) { engine().run_steps(engine().steps_for(s)); }

  bool log_in() {
    if (!run_until([&] { return shown(paths::kStartPanel); })) return false;
    press(paths::kStartLoginButton);
    at(paths::kEmailLogInput)->get_component<platform::InputField>()->set_text(kEmail);
    at(paths::kPasswordLogInput)->get_component<platform::InputField>()->set_text(kPassword);
    press(paths::kLoginSubmitButton);
    return run_until([&] { return profile().signed_in() && shown(paths::kMainMenuPanel); });
  }
  // Opens the shop, presses the 20000 pack and buys it in the sandbox dialog.
  bool buy_20000() {
    if (!run_until([&] { return c->store().dialog() == nullptr && shown(paths::kShopButton); }))
      return false;
    press(paths::kShopButton);
    if (!run_until([&] {
          auto* price = at(paths::kPackButtons[1])->find_child(paths::kPackPrice);
          return price->get_component<platform::Label>()->text() == "$1.99";
        }))
      return false;
    press(paths::kPackButtons[1]);
    if (!c->store().dialog()) return false;
    return c->store()
        .dialog()
        ->find_child("Buy (sandbox)")
        ->get_component<platform::Button>()
        ->click();
  }

  std::unique_ptr<client::GameClient> c;
};

// The service's own balance of the player.
int service_chips(accounts::testing::TestServer& server, const std::string& id,
                  const std::string& token) {
  auto r = server.post("method=GetUserData&PlayerId=" + id + "&Token=" + token);
  EXPECT_TRUE(r.has_data()) << r.body;
  return r.has_data() ? r.data().at("Chips").get<int>() : -1;
}

class ShopLoopbackTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("poker-shop-loopback-" + std::to_string(getpid()) + "-" + std::to_string(GetParam()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The parameter: killed once the service had the change (the store's
// confirmation still lost), or at once, the change perhaps still on its way.
TEST_P(ShopLoopbackTest, APackAndAVideoRaiseTheServiceBalanceBy21000OnceAcrossAKill) {
  const bool delivered_before_kill = GetParam();
  accounts::testing::TestServer server("sqlite");
  auto reg = server.post(std::string("method=registration&Email=") + kEmail +
                         "&Username=Buyer&Password=" + kPassword);
  ASSERT_TRUE(reg.has_data()) << reg.body;
  const std::string id = reg.data().at("PlayerID").get<std::string>();
  const std::string token = reg.data().at("Token").get<std::string>();
  const int before = service_chips(server, id, token);

  // First process: signs in through the menu, buys the pack and is killed
  // right after the shop has processed it, before the store hears so.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Never returns into the test runner: ends by the kill, or exits with a code.
    try {
      Client a(dir, server.port());
      if (!a.log_in()) _exit(2);
      const fs::path state = dir / "sandbox-store" / "unconfirmed.txt";
      const fs::path at_kill = dir / "at-kill";
      a.c->store().set_before_confirm([&] {
        if (!delivered_before_kill) raise(SIGKILL);
        fs::copy_file(state, at_kill);  // what the disk holds if the confirmation never lands
      });
      if (!a.buy_20000()) _exit(3);
      if (!a.run_until([&] { return a.shown(paths::kInAppRewardPanel) && a.outbox_empty(); }))
        _exit(4);
      fs::rename(at_kill, state);
      raise(SIGKILL);
    } catch (...) {
      _exit(5);
    }
    _exit(6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  std::ifstream kept(dir / "sandbox-store" / "unconfirmed.txt");
  std::string line;
  ASSERT_TRUE(std::getline(kept, line));
  EXPECT_NE(line.find("\tcom.20000.coins"), std::string::npos) << line;
  // Killed at once, the change may or may not have gone out already.
  const int after_kill = service_chips(server, id, token);
  if (delivered_before_kill) {
    EXPECT_EQ(after_kill, before + 20000);
  } else {
    EXPECT_TRUE(after_kill == before || after_kill == before + 20000) << after_kill;
  }

  // Started again: the store delivers the purchase again, the shop confirms it
  // without a second grant and the outbox sends what it holds.
  Client b(dir, server.port());
  ASSERT_TRUE(b.run_until(
      [&] { return b.shown(paths::kMainMenuPanel) && b.c->store().unconfirmed().empty(); }));
  ASSERT_TRUE(b.run_until([&] { return b.outbox_empty(); }));
  EXPECT_FALSE(b.shown(paths::kInAppRewardPanel));

  // One video, watched to its end.
  ASSERT_TRUE(b.run_until([&] {
    return b.at(paths::kVideoButton)->get_component<platform::Button>()->interactable();
  }));
  ASSERT_TRUE(b.press(paths::kVideoButton));
  ASSERT_TRUE(b.run_until([&] { return b.shown(paths::kRewardPanel); }));
  ASSERT_TRUE(b.run_until([&] { return b.outbox_empty(); }));
  b.run_seconds(3);  // nothing more goes out
  ASSERT_TRUE(b.run_until([&] { return b.outbox_empty(); }));

  EXPECT_EQ(service_chips(server, id, token), before + 21000);
  EXPECT_EQ(b.profile().chips(), before + 21000);
}

INSTANTIATE_TEST_SUITE_P(Kill, ShopLoopbackTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "AfterTheServiceHadTheChange"
                                             : "AtOnceAfterTheShopProcessedIt";
                         });

}  // namespace
}  // namespace shop
