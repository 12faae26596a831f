// Test scaffolding: a menu scene holding WebApisData beside a recording menu
// stand-in, with the fake transport, a recording player-name sink and an outbox.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account/menu_view.h"
#include "account/outbox.h"
#include "account/services.h"
#include "account/web_apis_data.h"
#include "platform/engine.h"
#include "platform/http/fake_transport.h"
#include "platform/widgets.h"

namespace account::testing {

// Counts refreshes instead of drawing, so a test can tell that a reply reached the menu.
class RecordingMenu : public platform::Behaviour, public MenuView {
 public:
  void setAllDetail() override { ++refreshes; }
  std::string_view class_name() const override { return "RecordingMenu"; }
  int refreshes = 0;
};

// Keeps the names in the order they were passed on, repeats included.
class RecordingName : public LocalPlayerName {
 public:
  void set_local_player_name(const std::string& name) override { names.push_back(name); }
  std::vector<std::string> names;
};

inline constexpr int kLeaderboardRows = 10;

inline constexpr const char* kTestUrl = "https://accounts.test/RududIzez/API/api.php";

// Builds the menu object: panels, message labels and leaderboard rows (hidden).
inline void build_menu(platform::Scene& scene, const std::string& url = kTestUrl) {
  // Both components share one object because the leaderboard step looks for its MenuView beside
  // the client, while the other steps go through pokerMenu.
  auto& menu_object = scene.create_object("Menu");
  auto& menu = menu_object.add_component<RecordingMenu>();
  auto& api = menu_object.add_component<WebApisData>();
  api.pokerMenu = &menu;
  // Replaces the address the constructor took from the environment.
  api.server_url = url;
  auto label = [&](const char* name) {
    return &menu_object.add_child(name).add_component<platform::Label>();
  };
  menu.messageReg = label("messageReg");
  menu.messageLogin = label("messageLogin");
  menu.messageResetPass = label("messageResetPass");
  auto panel = [&](const char* name, bool active) {
    auto* p = &scene.create_object(name);
    p->set_active(active);
    return p;
  };
  menu.ragesterPanel = panel("ragesterPanel", true);
  menu.loginPanel = panel("loginPanel", true);
  menu.mainmenuPanel = panel("mainmenuPanel", false);
  menu.editprofilePanel = panel("editprofilePanel", true);
  api.NoInternetPanel = panel("NoInternetPanel", false);
  auto& rows = scene.create_object("leaderBoardFlexPanel");
  menu.leaderBoardFlexPanel = &rows;
  for (int i = 0; i < kLeaderboardRows; ++i) {
    auto& row = rows.add_child("row" + std::to_string(i));
    // The text sits two levels down, at child 0 or 1 of the row and then child 0 of that, which is
    // the path the leaderboard step walks.
    row.add_child("name").add_child("text").add_component<platform::Label>().set_text(
        "name" + std::to_string(i));
    row.add_child("rate").add_child("text").add_component<platform::Label>().set_text("-");
    row.set_active(false);
  }
}

class AccountTest : public ::testing::Test {
 protected:
  explicit AccountTest(std::unique_ptr<OutboxStore> box = std::make_unique<MemoryOutboxStore>())
      : outbox(std::move(box)) {
    engine.set_prefs(std::make_unique<platform::MemoryPrefStore>());
    engine.device().pin_reachability(platform::Reachability::via_local_network);
    // Done before the scene loads, so that the client finds its transport and outbox from its
    // first frame on.
    install();
    engine.register_scene("Menu", [](platform::Scene& s) { build_menu(s); });
    engine.load_scene("Menu");
  }

  // May be called again: it makes a new services object over the same fakes, and the previous one
  // goes as `services` is reassigned.
  void install() {
    services = std::make_shared<AccountServices>();
    services->transport = &http;
    services->player_name = &names;
    services->outbox = outbox.get();
    install_account_services(engine, services);
  }

  // Looked up on every call, so a scene reload leaves no stale reference in a test.
  WebApisData& api() { return *engine.scene()->find("Menu")->get_component<WebApisData>(); }
  RecordingMenu& menu() { return *engine.scene()->find("Menu")->get_component<RecordingMenu>(); }
  platform::PrefStore& prefs() { return engine.prefs(); }
  Profile profile() { return Profile(engine.prefs()); }
  // Needs at least one post to have been sent, or the index is out of range.
  platform::FakeTransport::Post& last() { return http.post(http.posts().size() - 1); }
  // Replies to the last post and runs a frame so the waiting routine resumes.
  void answer(std::string text, long status = 200) {
    http.reply(http.posts().size() - 1, std::move(text), status);
    engine.step();
  }
  // Writes the store directly, without a login request. The default token is longer than eight
  // characters, so redact_tokens also looks for it by value.
  void sign_in(const std::string& id = "P1", const std::string& token = "tok-P1-0123456789") {
    prefs().set_int("isLogin", 1);
    prefs().set_string("PlayerID", id);
    prefs().set_string("Token", token);
  }

  // Members are destroyed from the last to the first: `services` goes before the fakes it points
  // to, and the engine goes last, with its weak slot already empty.
  platform::Engine engine;
  platform::FakeTransport http;
  RecordingName names;
  std::unique_ptr<OutboxStore> outbox;
  std::shared_ptr<AccountServices> services;
};

// A login or user-data reply's "data" object.
inline std::string account_data(const std::string& chips = "1200", const std::string& extra = "") {
  // Mixes bare and quoted numbers on purpose of the reader, which takes both. `chips` is inserted
  // as raw JSON, and `extra` must begin with its own comma.
  return R"({"Username":"Ann","PlayerID":"P1","AvtarId":3,"Chips":)" + chips +
         R"(,"Star":2,"Gender":"Female","Age":31,"HandsPlayed":40,"HandsWon":"9")" + extra + "}";
}

inline std::string outcome_reply(const std::string& outcome, const std::string& reason = "",
                                 int chips = 0) {
  // The texts are inserted unescaped, so they must hold no quotes or backslashes.
  return R"({"status":"ok","message":"done","data":{"Outcome":")" + outcome + R"(","Reason":")" +
         reason + R"(","Chips":)" + std::to_string(chips) + "}}";
}

}  // namespace account::testing
