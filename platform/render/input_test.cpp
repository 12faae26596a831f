// Input through a real window's event queue into the menu's widgets: the
// slider, the drop-down, text editing with the clipboard and an input
// method, Tab, Enter and Escape, the wheel over a list, the window's close,
// hit testing through letterboxing and past an open dialog, the keyboard
// kept from what an open panel covers; and a window
// with nothing new to show drawing nothing, its texts rendered once.
#include <gtest/gtest.h>

#include "apps/client/client_test_world.h"
#include "menu/poker_menu.h"
#include "platform/render/render_test_support.h"
#include "scenes/menu_scene.h"

namespace platform::render {
namespace {

namespace paths = scenes::menu_paths;
using namespace testing;

struct MenuWindow : ::testing::Test {
  void SetUp() override { use_offscreen_sdl(); }

  void open(WindowOptions o = test_window()) {
    c = &world.add(
        1, [](client::testing::TestClient& t) { t.engine().pictures().set_root(POKER_ASSET_DIR); });
    world.step(2);
    win = std::make_unique<Window>(engine(), layouts(), asset_paths(), o);
    std::string error;
    ASSERT_TRUE(win->open(error)) << error;
  }
  Engine& engine() { return c->engine(); }
  template <typename T>
  T& widget(const char* path) {
    GameObject* o = engine().scene()->find(path);
    EXPECT_NE(o, nullptr) << path;
    return *o->get_component<T>();
  }
  bool shown(const char* path) {
    GameObject* o = engine().scene()->find(path);
    return o && o->active_in_hierarchy();
  }
  SDL_FPoint at(const char* path, float dx = 0) {
    auto p = win->window_point_of(path);
    EXPECT_TRUE(p) << path << " is not shown";
    return p ? SDL_FPoint{p->x + dx, p->y} : SDL_FPoint{-1, -1};
  }
  // The window's events reach the widgets in the next step of every client.
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      win->take_events();
      world.step();
      win->redraw();
    }
  }
  void to_main_menu() {
    // As after a login.
    engine().scene()->find(paths::kStartPanel)->set_active(false);
    engine().scene()->find(paths::kMainMenuPanel)->set_active(true);
    step();
  }
  void to_login_form() {
    push_key(*win, SDLK_RETURN);  // the start panel's Enter opens the login form
    step();
    ASSERT_TRUE(shown(paths::kLoginPanel));
  }
  void to_play_now() {
    to_main_menu();
    push_click(*win, at(paths::kPlayNowButton));
    step();
    ASSERT_TRUE(shown(paths::kPlayNowPanel));
  }

  client::testing::ClientWorld world;
  client::testing::TestClient* c = nullptr;
  std::unique_ptr<Window> win;
};

TEST_F(MenuWindow, TheSliderFollowsADragAndTheArrowKeys) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(to_play_now());
  auto& slider = widget<Slider>(paths::kMinBootSlider);
  auto& label = widget<Label>(paths::kMinBootText);
  ASSERT_EQ(slider.value(), 1);
  const SDL_FPoint mid = at(paths::kMinBootSlider);
  push_mouse(*win, SDL_MOUSEBUTTONDOWN, {mid.x - 150, mid.y});  // the handle at the left end
  push_mouse(*win, SDL_MOUSEMOTION, {mid.x + 400, mid.y});      // past the right end
  push_mouse(*win, SDL_MOUSEBUTTONUP, {mid.x + 400, mid.y});
  step();
  EXPECT_EQ(slider.value(), 10);
  EXPECT_EQ(label.text(), "Minimum boot : 1000/1000");
  push_key(*win, SDLK_LEFT);
  push_key(*win, SDLK_LEFT);
  step();
  EXPECT_EQ(slider.value(), 8);
  EXPECT_EQ(label.text(), "Minimum boot : 800/1000");
}

TEST_F(MenuWindow, TheDropDownOpensAListToChooseFrom) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(to_play_now());
  auto& seats = widget<Dropdown>(paths::kMaxPlayerDropdown);
  push_click(*win, at(paths::kMaxPlayerDropdown));
  step();
  EXPECT_EQ(win->input().ui().open, &seats);
  // The list opens below the box, one 64-pixel row per option: the third is "8".
  const SDL_FPoint box = at(paths::kMaxPlayerDropdown);
  const float scale = 540.f / 1080;
  push_click(*win, {box.x, box.y + (72 / 2 + 2 + 4 + 64 * 2 + 32) * scale});
  step();
  EXPECT_EQ(seats.value(), 2);
  EXPECT_EQ(win->input().ui().open, nullptr);
  push_click(*win, at(paths::kMaxPlayerDropdown));
  push_key(*win, SDLK_ESCAPE);  // closes the list and changes nothing; the panel stays
  step();
  EXPECT_EQ(seats.value(), 2);
  EXPECT_EQ(win->input().ui().open, nullptr);
  EXPECT_TRUE(shown(paths::kPlayNowPanel));
  push_key(*win, SDLK_ESCAPE);  // now the panel's back button
  step();
  EXPECT_FALSE(shown(paths::kPlayNowPanel));
}

TEST_F(MenuWindow, TextFieldsTakeTypingTheClipboardAndAnInputMethod) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(to_login_form());
  auto& email = widget<InputField>(paths::kEmailLogInput);
  auto& password = widget<InputField>(paths::kPasswordLogInput);
  push_click(*win, at(paths::kEmailLogInput));
  push_text(*win, "Ann");
  push_editing(*win, "\xc3\xa9");  // still being composed: not in the text yet
  step();
  EXPECT_EQ(email.text(), "Ann");
  EXPECT_EQ(win->input().ui().composition, "\xc3\xa9");
  push_text(*win, "\xc3\xa9@x.com");  // the input method commits
  push_key(*win, SDLK_a, KMOD_CTRL);
  push_key(*win, SDLK_c, KMOD_CTRL);
  push_key(*win, SDLK_TAB);
  push_key(*win, SDLK_v, KMOD_CTRL);
  step();
  EXPECT_EQ(email.text(), "Ann\xc3\xa9@x.com");
  EXPECT_EQ(password.text(), "Ann\xc3\xa9@x.com");
  EXPECT_EQ(password.displayed_text(), std::string(10, '*'));
  EXPECT_EQ(win->input().focused(), &password);
  // A password is never copied out; Backspace and the arrows edit at the caret.
  SDL_SetClipboardText("kept");
  push_key(*win, SDLK_a, KMOD_CTRL);
  push_key(*win, SDLK_x, KMOD_CTRL);
  step();
  char* clip = SDL_GetClipboardText();
  EXPECT_STREQ(clip, "kept");
  SDL_free(clip);
  EXPECT_EQ(password.text(), "Ann\xc3\xa9@x.com");
  push_key(*win, SDLK_TAB, KMOD_SHIFT);
  push_key(*win, SDLK_END);
  push_key(*win, SDLK_LEFT);
  push_key(*win, SDLK_BACKSPACE);
  step();
  EXPECT_EQ(win->input().focused(), &email);
  EXPECT_EQ(email.text(), "Ann\xc3\xa9@x.cm");
  // Enter in a field submits its form: refused, for the address has a capital letter.
  push_key(*win, SDLK_RETURN);
  step();
  EXPECT_EQ(widget<Label>(paths::kMessageLogin).text(), "Invalid input");
  EXPECT_TRUE(c->posts_of("login").empty());
  // Escape leaves the field, then goes back.
  push_key(*win, SDLK_ESCAPE);
  step();
  EXPECT_TRUE(shown(paths::kStartPanel));
}

TEST_F(MenuWindow, TheWheelScrollsAListAndADragThroughItPressesNothing) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(world.step_until([&] { return c->net().in_lobby(); }));
  to_main_menu();
  // A long table list, as a busy lobby fills it.
  Scene& s = *engine().scene();
  for (int i = 0; i < scenes::kTableListEntries; ++i) {
    GameObject* e = scenes::table_list_entry(s, i);
    e->set_name("Poker Table " + std::to_string(2000 + i));
    e->find(paths::kEntryName)->get_component<Label>()->set_text(e->name());
    e->find(paths::kEntryPlayers)->get_component<Label>()->set_text("1/4");
    e->find(paths::kEntryBoot)->get_component<Label>()->set_text("100");
    e->set_active(true);
  }
  push_click(*win, at(paths::kLobbyButton));
  step();
  ASSERT_TRUE(shown(paths::kLobbyPanel));
  const char* first = "LobbyPanel/TableList/Poker Table 2000";
  const SDL_FPoint before = at(first);
  push_mouse(*win, SDL_MOUSEMOTION, before);
  push_wheel(*win, -2);
  step();
  const SDL_FPoint after = at(first);
  EXPECT_LT(after.y, before.y);
  // A drag through the list scrolls it back, and the entry under the press is not joined.
  const SDL_FPoint second = at("LobbyPanel/TableList/Poker Table 2003");
  push_mouse(*win, SDL_MOUSEBUTTONDOWN, second);
  push_mouse(*win, SDL_MOUSEMOTION, {second.x, second.y + 200});
  push_mouse(*win, SDL_MOUSEBUTTONUP, {second.x, second.y + 200});
  step();
  EXPECT_GT(at(first).y, after.y);
  menu::PokerMenu& m = *scenes::poker_menu(engine());
  world.step(5);
  EXPECT_EQ(m.ErrorDialog(), "");
  // A plain click on an entry asks to join its table (which the room service does not know).
  push_click(*win, at("LobbyPanel/TableList/Poker Table 2001"));
  step(5);
  EXPECT_EQ(m.ErrorDialog().rfind("Error: Can't join room", 0), 0u) << m.ErrorDialog();
}

TEST_F(MenuWindow, AnOpenDialogKeepsClicksFromTheDimmedMenuBehindIt) {
  ASSERT_NO_FATAL_FAILURE(open());
  to_main_menu();
  const SDL_FPoint tables = at(paths::kLobbyButton);
  push_click(*win, at(paths::kProfileButton));
  step();
  ASSERT_TRUE(shown(paths::kPlayerProfilePanel));
  // The main menu's table-list button still shows, dimmed, outside the profile's frame.
  push_click(*win, tables);
  step();
  EXPECT_FALSE(shown(paths::kLobbyPanel));
  EXPECT_TRUE(shown(paths::kPlayerProfilePanel));
  // The dialog's own buttons still take their clicks.
  push_click(*win, at(paths::kProfileBackButton));
  step();
  EXPECT_FALSE(shown(paths::kPlayerProfilePanel));
  push_click(*win, tables);
  step();
  EXPECT_TRUE(shown(paths::kLobbyPanel));
}

TEST_F(MenuWindow, AnOpenErrorPanelKeepsTabTypingAndEnterFromTheFormUnderIt) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(to_login_form());
  auto& email = widget<InputField>(paths::kEmailLogInput);
  auto& password = widget<InputField>(paths::kPasswordLogInput);
  auto& message = widget<Label>(paths::kMessageLogin);
  push_click(*win, at(paths::kEmailLogInput));
  push_text(*win, "Ann");
  step();
  ASSERT_EQ(win->input().focused(), &email);
  engine().scene()->find(paths::kNoInternetPanel)->set_active(true);
  step();
  EXPECT_EQ(win->input().focused(), nullptr);  // the covered field shows no caret
  push_text(*win, "x");
  push_key(*win, SDLK_TAB);
  push_key(*win, SDLK_TAB);
  push_text(*win, "y");
  push_key(*win, SDLK_RETURN);  // the form's Enter would submit it
  step();
  EXPECT_EQ(win->input().focused(), nullptr);
  EXPECT_EQ(email.text(), "Ann");
  EXPECT_EQ(password.text(), "");
  EXPECT_EQ(message.text(), "");
  EXPECT_TRUE(shown(paths::kLoginPanel));
  // Once the panel is gone the field that had focus has it again.
  engine().scene()->find(paths::kNoInternetPanel)->set_active(false);
  step();
  EXPECT_EQ(win->input().focused(), &email);
  push_text(*win, "e");
  push_key(*win, SDLK_TAB);
  step();
  EXPECT_EQ(email.text(), "Anne");
  EXPECT_EQ(win->input().focused(), &password);
}

TEST_F(MenuWindow, ClicksLandThroughLetterboxingAndClosingRunsTheGamesQuit) {
  WindowOptions o = test_window();
  o.width = 700;  // taller than 16:9: bars above and below
  o.height = 700;
  ASSERT_NO_FATAL_FAILURE(open(o));
  const SDL_FPoint login = at(paths::kStartLoginButton);
  push_click(*win, {350, 10});  // in the bar above the picture: nothing
  step();
  EXPECT_TRUE(shown(paths::kStartPanel));
  push_click(*win, at(paths::kStartRegisterButton));
  step();
  EXPECT_TRUE(shown(paths::kRegisterPanel));
  // Where the hidden start panel's login button was, the form's own button now
  // takes the click: the form is submitted (and refused), no login form opens.
  push_click(*win, login);
  step();
  EXPECT_FALSE(shown(paths::kLoginPanel));
  EXPECT_EQ(widget<Label>(paths::kMessageReg).text(), "Invalid input");
  EXPECT_FALSE(engine().quit_requested());
  push_close(*win);
  step();
  EXPECT_TRUE(engine().quit_requested());
}

TEST_F(MenuWindow, NothingNewMeansNoFrameAndTextsAreRenderedOnce) {
  ASSERT_NO_FATAL_FAILURE(open());
  step(3);
  const uint64_t frames = win->frames_drawn();
  const uint64_t renders = win->scene_renderer().texts().renders();
  // The counters are rewritten every second with the same text.
  for (int i = 0; i < 120; ++i) step();
  EXPECT_EQ(win->frames_drawn(), frames);
  EXPECT_EQ(win->scene_renderer().texts().renders(), renders);
  // A vibration shakes the view for a moment, then the window rests again.
  engine().device().vibrate();
  step();
  EXPECT_GT(win->frames_drawn(), frames);
  step(30);
  const uint64_t shaken = win->frames_drawn();
  step(10);
  EXPECT_EQ(win->frames_drawn(), shaken);
}

}  // namespace
}  // namespace platform::render
