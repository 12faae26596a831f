// The menu in a real window on SDL's offscreen driver: screenshots of the
// start panel, the main menu after a login and the play-now panel; and a
// person's way from the start panel to a call at a table, clicking and typing
// through the window's own event queue, against a fake account service.
#include <gtest/gtest.h>

#include "account/profile.h"
#include "apps/client/client_test_world.h"
#include "menu/poker_menu.h"
#include "platform/render/render_test_support.h"
#include "scenes/menu_scene.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"

namespace platform::render {
namespace {

namespace paths = scenes::menu_paths;
using client::testing::ClientWorld;
using client::testing::TestClient;
using testing::push_click;
using testing::push_key;
using testing::push_text;

const char* kLoginReply =
    R"({"status":"ok","message":"Login successful","data":{"Username":"Ann","PlayerID":"P1",)"
    R"("AvtarId":3,"Chips":5000,"Star":3,"Gender":"Female","Age":"31","HandsPlayed":40,)"
    R"("HandsWon":"9","Token":"tok-P1-0123456789"}})";

void with_art(TestClient& c) {
  c.engine().pictures().set_root(POKER_ASSET_DIR);
}

struct MenuScreens : ::testing::Test {
  void SetUp() override { testing::use_offscreen_sdl(); }

  std::unique_ptr<Window> open(Engine& e) {
    auto w = std::make_unique<Window>(e, testing::layouts(), testing::asset_paths(),
                                      testing::test_window());
    std::string error;
    EXPECT_TRUE(w->open(error)) << error;
    return w;
  }
  void expect_screen(Window& w, const std::string& name) {
    const std::string png = testing::screenshot_path(name);
    ASSERT_TRUE(w.screenshot(png));
    testing::expect_matches_reference(png, name);
  }
  static Button& button(Engine& e, const char* path) {
    GameObject* o = e.scene()->find(path);
    EXPECT_NE(o, nullptr) << path;
    return *o->get_component<Button>();
  }
  // Answers the oldest pending post of a method.
  static void answer(TestClient& c, std::string_view method, const std::string& reply) {
    for (size_t i : c.http.pending())
      if (c.http.posts()[i].field("method") == method) {
        c.http.reply(i, reply);
        return;
      }
    ADD_FAILURE() << "no pending " << method;
  }

  ClientWorld world;
};

TEST_F(MenuScreens, TheStartPanel) {
  TestClient& c = world.add(1, with_art);
  world.step(5);
  auto win = open(c.engine());
  expect_screen(*win, "menu-start");
}

TEST_F(MenuScreens, TheMainMenuAfterALoginAndThePlayNowPanel) {
  TestClient& c = world.add(1, with_art);
  world.step(2);
  Engine& e = c.engine();
  button(e, paths::kStartLoginButton).click();
  e.scene()->find(paths::kEmailLogInput)->get_component<InputField>()->set_text("ann@example.com");
  e.scene()->find(paths::kPasswordLogInput)->get_component<InputField>()->set_text("secret");
  button(e, paths::kLoginSubmitButton).click();
  world.step(2);
  answer(c, "login", kLoginReply);
  world.step_seconds(1.2);  // the counters have been written once
  ASSERT_TRUE(e.scene()->find(paths::kMainMenuPanel)->active_self());
  auto win = open(e);
  expect_screen(*win, "menu-main");
  button(e, paths::kPlayNowButton).click();
  world.step(2);
  expect_screen(*win, "menu-play-now");
}

TEST_F(MenuScreens, APersonLogsInThroughTheWindowPlaysNowAndCallsAtTheTable) {
  TestClient& a = world.add(1, with_art);
  world.step(2);
  auto win = open(a.engine());
  Engine& e = a.engine();
  // Take the window's events, step every client (the events are routed in
  // the window client's step), draw; until done() holds.
  auto run = [&](const std::function<bool()>& done, int max_steps = 600) {
    for (int i = 0; i < max_steps; ++i) {
      win->take_events();
      world.step();
      win->redraw();
      if (done()) return true;
    }
    return false;
  };
  auto point = [&](const char* path) {
    auto p = win->window_point_of(path);
    EXPECT_TRUE(p.has_value()) << path << " is not shown";
    return p.value_or(SDL_FPoint{-1, -1});
  };
  auto shown = [&](const char* path) {
    GameObject* o = e.scene() ? e.scene()->find(path) : nullptr;
    return o && o->active_in_hierarchy();
  };

  push_click(*win, point(paths::kStartLoginButton));
  ASSERT_TRUE(run([&] { return shown(paths::kLoginPanel); }, 5));
  push_click(*win, point(paths::kEmailLogInput));
  push_text(*win, "ann@example.com");
  push_key(*win, SDLK_TAB);      // on to the password
  push_text(*win, "s\xc3\xa9");  // an accented letter arrives whole from the text event
  push_text(*win, "cret");
  push_key(*win, SDLK_RETURN);
  ASSERT_TRUE(run([&] { return !a.posts_of("login").empty(); }, 5));
  const auto& login = a.http.posts()[a.posts_of("login")[0]];
  EXPECT_EQ(login.field("Email"), "ann@example.com");
  EXPECT_EQ(login.field("Password"),
            "s\xc3\xa9"
            "cret");
  answer(a, "login", kLoginReply);
  ASSERT_TRUE(run([&] { return shown(paths::kMainMenuPanel); }, 5));

  push_click(*win, point(paths::kPlayNowButton));
  ASSERT_TRUE(run([&] { return shown(paths::kPlayNowPanel); }, 5));
  push_click(*win, point(paths::kPlayButton));
  ASSERT_TRUE(run([&] { return table::TableManager::Instance(e) != nullptr; }, 200));

  // A second player, signed in already, presses play now too and joins the table.
  TestClient& b = world.add(2, [](TestClient& t) {
    with_art(t);
    account::Profile p(t.prefs());
    p.set_signed_in();
    p.set_player_id("P2");
    p.set_user_name("Bob");
    p.set_token("tok-P2-0123456789");
    p.set_chips(5000);
  });
  ASSERT_TRUE(run([&] { return scenes::poker_menu(b.engine()) && b.net().in_lobby(); }, 200));
  scenes::poker_menu(b.engine())->OnPlayNowPanel();
  scenes::poker_menu(b.engine())->OnRoomJoinFromPlaynow();

  // The first seat is on turn in the first deal of two.
  auto tm = [&] { return table::TableManager::Instance(e); };
  ASSERT_TRUE(
      run([&] { return tm() && tm()->deal_in_play() && tm()->actionPanel->active_self(); }, 800));
  const int32_t turn = tm()->turnNumber;
  const int32_t pot = tm()->potMoney;
  push_click(*win, point("ActionPanel/CallButton"));
  ASSERT_TRUE(run([&] { return tm()->turnNumber != turn; }, 50));
  EXPECT_GT(tm()->potMoney, pot);
  EXPECT_FALSE(tm()->actionPanel->active_self());
}

}  // namespace
}  // namespace platform::render
