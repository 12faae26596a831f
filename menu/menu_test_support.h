// Test helpers for the menu scene of a test client: widgets by path, presses
// and typing as a person does them, and account-service replies.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "account/profile.h"
#include "apps/client/client_test_world.h"
#include "platform/widgets.h"
#include "scenes/menu_scene.h"

namespace menu {

// Looks the path up in the scene loaded at the moment of the call, so the same path works again
// after a reload. A missing object throws, which ends the test with the path in the message.
inline platform::GameObject& object(client::testing::TestClient& c, const std::string& path) {
  platform::GameObject* o = c.engine().scene()->find(path);
  if (!o) throw std::runtime_error("no object at " + path);
  return *o;
}

// Goes through object() first, so a wrong path and an object that lacks the component fail with
// different messages.
template <typename T>
T& widget(client::testing::TestClient& c, const std::string& path) {
  T* w = object(c, path).get_component<T>();
  if (!w) throw std::runtime_error("no such widget at " + path);
  return *w;
}

inline bool shown(client::testing::TestClient& c, const std::string& path) {
  return object(c, path).active_in_hierarchy();
}
// Gives the label's stored text, rich-text escapes included. Pass it through
// platform::rich_text_plain before comparing a text that holds markup characters.
inline const std::string& text(client::testing::TestClient& c, const std::string& path) {
  return widget<platform::Label>(c, path).text();
}
inline platform::InputField& input(client::testing::TestClient& c, const std::string& path) {
  return widget<platform::InputField>(c, path);
}
inline platform::Toggle& toggle(client::testing::TestClient& c, const std::string& path) {
  return widget<platform::Toggle>(c, path);
}
// A click that is not accepted fails the test but does not stop it, so later checks still run and
// may fail as well.
inline void press(client::testing::TestClient& c, const std::string& path) {
  EXPECT_TRUE(widget<platform::Button>(c, path).click()) << "pressing " << path;
}
inline void type(client::testing::TestClient& c, const std::string& path, std::string text) {
  input(c, path).set_text(std::move(text));
}
// Searches from parent, for rows that were looked up some other way. Neither step is checked for
// null: the child and its label must both exist.
inline platform::Label& label(client::testing::TestClient&, platform::GameObject& parent,
                              const std::string& path) {
  return *parent.find(path)->get_component<platform::Label>();
}
inline std::string picture(client::testing::TestClient& c, const std::string& path) {
  const auto& pic = widget<platform::Image>(c, path).picture();
  return pic ? pic->name : std::string();
}
// "1" for each lit star, "0" for each unlit one, in child order.
inline std::string stars(client::testing::TestClient& c, const std::string& path) {
  // A row of five at level 2 gives "11000". Each child must carry a toggle, since the component is
  // used unchecked.
  std::string out;
  platform::GameObject& row = object(c, path);
  for (size_t i = 0; i < row.child_count(); ++i)
    out += row.child(i)->get_component<platform::Toggle>()->is_on() ? '1' : '0';
  return out;
}
// The names of the avatar picker's children that are on, in child order.
inline std::string picked_avatars(client::testing::TestClient& c) {
  // The names are joined without a separator: "3" means that one child is on, "" that none is, and
  // children "1" and "2" together would read "12".
  std::string out;
  platform::GameObject& picker = object(c, scenes::menu_paths::kAvatarPicker);
  for (size_t i = 0; i < picker.child_count(); ++i)
    if (picker.child(i)->get_component<platform::Toggle>()->is_on()) out += picker.child(i)->name();
  return out;
}

namespace testing {

// Writes straight to the store. To affect start-up it must run before the menu is created, as the
// set-up callback of ClientWorld::add.
inline void sign_in(client::testing::TestClient& t) {
  account::Profile p(t.prefs());
  p.set_signed_in();
  p.set_player_id("7");
  p.set_user_name("Stored");
  p.set_token("tok-7-0123456789");
}

// The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
// HandsPlayed is a number and HandsWon a text, so both forms get read.
inline std::string profile_data(const std::string& name = "Ann", int chips = 1200) {
  return R"({"Username":")" + name + R"(","PlayerID":"7","AvtarId":3,"Chips":)" +
         std::to_string(chips) +
         R"(,"Star":2,"Gender":"Female","Age":31,"HandsPlayed":40,"HandsWon":"9","Token":"tok-7-new-0123456789"})";
}
inline std::string login_reply() {
  return R"({"status":"ok","message":"Login successful","data":)" + profile_data() + "}";
}
inline std::string user_data_reply(const std::string& name, int chips) {
  return R"({"status":"ok","message":"Get Data of given Player","data":)" +
         profile_data(name, chips) + "}";
}

}  // namespace testing
}  // namespace menu
