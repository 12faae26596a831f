// The account forms: the tests made on the device and their single refusal,
// what each accepted form sends, the gender written before the request, the
// avatar text, the show-password toggles and when the forms are emptied.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "account/profile.h"
#include "apps/client/client_test_world.h"
#include "menu/menu_test_support.h"
#include "menu/poker_menu.h"
#include "platform/log.h"
#include "scenes/menu_scene.h"

namespace menu {
namespace {

namespace p = scenes::menu_paths;
using client::testing::ClientWorld;
using client::testing::TestClient;

// Passes the e-mail pattern, so a refusal in a row that uses it must come from another field.
constexpr const char* kGood = "ann@example.com";

// One refused form. fill opens the form and types into it but does not submit; submit is the
// button pressed afterwards, and message is the label that must then show the refusal.
struct Refusal {
  const char* what;
  std::function<void(TestClient&)> fill;
  const char* submit;
  const char* message;
  const char* method;  // the request that must not go out
};

TEST(AccountForms, EachLocalRefusalShowsInvalidInputAndSendsNothing) {
  auto login = [](const char* email, const char* password) {
    // Captures by value, because the closure is stored in the table and runs after this helper has
    // returned. The pointers stay valid since the rows pass string literals or kGood.
    return [=](TestClient& c) {
      press(c, p::kStartLoginButton);
      type(c, p::kEmailLogInput, email);
      type(c, p::kPasswordLogInput, password);
    };
  };
  auto reg = [](const char* email, const char* password, const char* name) {
    return [=](TestClient& c) {
      press(c, p::kStartRegisterButton);
      type(c, p::kEmailRegInput, email);
      type(c, p::kPasswordRegInput, password);
      type(c, p::kUsernameRegInput, name);
    };
  };
  auto forgot = [](const char* email) {
    return [=](TestClient& c) {
      // The forgotten-password form is opened from the login panel, so that panel has to come up
      // first.
      press(c, p::kStartLoginButton);
      press(c, p::kForgotPasswordButton);
      type(c, p::kEmailForgetInput, email);
    };
  };
  auto edit = [](const char* name, const char* age, bool female, int avatar) {
    return [=](TestClient& c) {
      // No account is signed in here, so the panels are switched by hand to bring up the profile
      // button.
      object(c, p::kStartPanel).set_active(false);
      object(c, p::kMainMenuPanel).set_active(true);
      press(c, p::kProfileButton);
      press(c, p::kEditProfileButton);
      type(c, p::kUsernameEditInput, name);
      type(c, p::kAgeEditInput, age);
      // The stored gender is "Male", so choosing Female makes an unwanted write visible in the
      // final check.
      if (female) {
        EXPECT_TRUE(toggle(c, p::kFemaleToggle).click());
      }
      platform::GameObject& picker = object(c, p::kAvatarPicker);
      // Sets each toggle, so no choice made when the form opened is left over. An avatar of 1
      // turns on the second child only; -1 equals no index and turns them all off.
      for (size_t i = 0; i < picker.child_count(); ++i)
        picker.child(i)->get_component<platform::Toggle>()->set_is_on(static_cast<int>(i) ==
                                                                      avatar);
    };
  };
  // Each row has a single bad field and acceptable values elsewhere, so the refusal can be put
  // down to that field. The age "abc", for example, comes with a name and a chosen avatar.
  const Refusal cases[] = {
      {"login, address with a capital", login("Ann@example.com", "pw"), p::kLoginSubmitButton,
       p::kMessageLogin, "login"},
      {"login, valid address and empty password", login(kGood, ""), p::kLoginSubmitButton,
       p::kMessageLogin, "login"},
      {"login, address with a trailing space", login("ann@example.com ", "pw"),
       p::kLoginSubmitButton, p::kMessageLogin, "login"},
      {"registration, address without a domain dot", reg("ann@example", "pw", "Ann"),
       p::kRegisterSubmitButton, p::kMessageReg, "registration"},
      {"registration, empty password", reg(kGood, "", "Ann"), p::kRegisterSubmitButton,
       p::kMessageReg, "registration"},
      {"registration, empty user name", reg(kGood, "pw", ""), p::kRegisterSubmitButton,
       p::kMessageReg, "registration"},
      {"forgotten password, empty address", forgot(""), p::kResetSubmitButton, p::kMessageResetPass,
       "ForgetPassword"},
      {"forgotten password, two at signs", forgot("a@b@example.com"), p::kResetSubmitButton,
       p::kMessageResetPass, "ForgetPassword"},
      {"edit profile, empty user name", edit("", "30", true, 1), p::kEditSaveButton,
       p::kMessageProfile, "UpdateProfile"},
      {"edit profile, female and empty age", edit("Ann", "", true, 1), p::kEditSaveButton,
       p::kMessageProfile, "UpdateProfile"},
      {"edit profile, no avatar chosen", edit("Ann", "30", true, -1), p::kEditSaveButton,
       p::kMessageProfile, "UpdateProfile"},
      {"edit profile, age in letters", edit("Ann", "abc", true, 1), p::kEditSaveButton,
       p::kMessageProfile, "UpdateProfile"},
  };
  for (const Refusal& k : cases) {
    SCOPED_TRACE(k.what);
    // A new world for each row, so that messages, posts and preferences from one refusal cannot
    // satisfy the checks of the next.
    ClientWorld world;
    TestClient& c =
        world.add(1, [](TestClient& t) { account::Profile(t.prefs()).set_gender("Male"); });
    world.step();
    k.fill(c);
    // Capturing starts after the form is filled, so the logged refusal must come from the submit
    // press.
    platform::LogCapture log;
    press(c, k.submit);
    // Gives a request routine started by mistake the chance to run before the posts are looked at.
    world.step();
    EXPECT_EQ(text(c, k.message), "Invalid input");
    EXPECT_TRUE(log.contains("Invalid input"));
    EXPECT_TRUE(c.posts_of(k.method).empty());
    // A refused edit writes no gender.
    EXPECT_EQ(account::Profile(c.prefs()).gender(), "Male");
  }
}

TEST(AccountForms, AcceptedFormsSendTheirRequestsWithTheTextsAsTyped) {
  ClientWorld world;
  TestClient& c = world.add();
  world.step();
  press(c, p::kStartRegisterButton);
  // The quotes make the space and the capitals acceptable; without them the pattern would refuse
  // this address. The password has a space at each end to show that nothing is trimmed.
  type(c, p::kEmailRegInput, "\"Ann Lee\"@example.com");
  type(c, p::kPasswordRegInput, " pass word ");
  type(c, p::kUsernameRegInput, "Ann Lee");
  press(c, p::kRegisterSubmitButton);
  ASSERT_EQ(c.posts_of("registration").size(), 1u);
  // posts_of() returns indices into posts(), not the posts themselves. The reference is read
  // before the next press adds another post.
  const auto& r = c.http.posts()[c.posts_of("registration")[0]];
  EXPECT_EQ(r.field("Email"), "\"Ann Lee\"@example.com");
  EXPECT_EQ(r.field("Password"), " pass word ");
  EXPECT_EQ(r.field("Username"), "Ann Lee");
  // A second press is a second request: there is no busy state.
  press(c, p::kRegisterSubmitButton);
  EXPECT_EQ(c.posts_of("registration").size(), 2u);

  // Goes back to the start panel, because the way to the forgotten-password form leads through
  // login.
  press(c, p::kRegisterBackButton);
  press(c, p::kStartLoginButton);
  press(c, p::kForgotPasswordButton);
  type(c, p::kEmailForgetInput, "jos\u00e9@example.com");
  press(c, p::kResetSubmitButton);
  ASSERT_EQ(c.posts_of("ForgetPassword").size(), 1u);
  EXPECT_EQ(c.http.posts()[c.posts_of("ForgetPassword")[0]].field("Email"),
            "jos\u00e9@example.com");
  c.http.reply(c.posts_of("ForgetPassword")[0],
               R"({"status":"ok","message":"If the address is registered, a mail is on its way"})");
  world.step();
  // This form shows the message as JSON text, with its quotation marks. The login form shows its
  // message without them, as the test of emptied forms checks.
  EXPECT_EQ(text(c, p::kMessageResetPass),
            "\"If the address is registered, a mail is on its way\"");
}

TEST(AccountForms, EditProfileWritesTheGenderFirstAndSendsTheFirstChosenAvatar) {
  ClientWorld world;
  TestClient& c = world.add(1, [](TestClient& t) {
    // Signed in before the first step, so the profile button can be pressed without switching
    // panels by hand.
    menu::testing::sign_in(t);
    account::Profile(t.prefs()).set_gender("Male");
    account::Profile(t.prefs()).set_age("25");
  });
  world.step();
  press(c, p::kProfileButton);
  press(c, p::kEditProfileButton);
  // Opening the edit form fills it from the stored profile. Typing other values below makes sure
  // the request carries the form's texts and not the stored ones.
  EXPECT_EQ(input(c, p::kUsernameEditInput).text(), "Stored");
  EXPECT_EQ(input(c, p::kAgeEditInput).text(), "25");
  EXPECT_TRUE(toggle(c, p::kMaleToggle).is_on());
  type(c, p::kUsernameEditInput, "Bea");
  type(c, p::kAgeEditInput, "33");
  EXPECT_TRUE(toggle(c, p::kFemaleToggle).click());
  EXPECT_FALSE(toggle(c, p::kMaleToggle).is_on());  // the pair is exclusive
  // The picker's children are found by name, and the name of the chosen child is what the request
  // sends, so this one must arrive as "5".
  EXPECT_TRUE(object(c, p::kAvatarPicker).find("5")->get_component<platform::Toggle>()->click());
  EXPECT_EQ(picked_avatars(c), "5");
  press(c, p::kEditSaveButton);
  // Read straight after the press, with no step and no reply, because OnEditProfileButton() stores
  // the gender before it starts the request.
  EXPECT_EQ(account::Profile(c.prefs()).gender(), "Female");  // before any reply
  const auto updates = c.posts_of("UpdateProfile");
  ASSERT_EQ(updates.size(), 1u);
  const auto& u = c.http.posts()[updates[0]];
  EXPECT_EQ(u.field("Username"), "Bea");
  EXPECT_EQ(u.field("Age"), "33");
  EXPECT_EQ(u.field("Avtar"), "5");
  EXPECT_EQ(u.field("Gender"), "Female");
  // Even a failed request does not bring back the earlier "Male", and the form stays open.
  c.http.fail(updates[0]);
  world.step();
  EXPECT_EQ(account::Profile(c.prefs()).gender(), "Female");  // stands whatever the reply
  EXPECT_TRUE(shown(c, p::kEditProfilePanel));
}

TEST(AccountForms, ShowPasswordTogglesRedrawAtOnce) {
  ClientWorld world;
  TestClient& c = world.add();
  press(c, p::kStartLoginButton);
  type(c, p::kPasswordLogInput, "s\u00e9cret");
  // The text has six characters but seven bytes in UTF-8, since the accented letter takes two. Six
  // stars show that the mask counts characters.
  EXPECT_EQ(input(c, p::kPasswordLogInput).displayed_text(), "******");
  ASSERT_TRUE(toggle(c, p::kShowPasswordLogToggle).click());
  // The world is not stepped between the click and this check, so the label must be redrawn within
  // the click. show_password() does that by calling force_label_update() after changing the
  // content type.
  EXPECT_EQ(input(c, p::kPasswordLogInput).displayed_text(), "s\u00e9cret");
  ASSERT_TRUE(toggle(c, p::kShowPasswordLogToggle).click());
  EXPECT_EQ(input(c, p::kPasswordLogInput).displayed_text(), "******");

  // Registration has its own input and its own toggle, wired to a separate handler, so the same
  // round is run again there.
  press(c, p::kLoginBackButton);
  press(c, p::kStartRegisterButton);
  type(c, p::kPasswordRegInput, "abc");
  EXPECT_EQ(input(c, p::kPasswordRegInput).displayed_text(), "***");
  ASSERT_TRUE(toggle(c, p::kShowPasswordRegToggle).click());
  EXPECT_EQ(input(c, p::kPasswordRegInput).displayed_text(), "abc");
  ASSERT_TRUE(toggle(c, p::kShowPasswordRegToggle).click());
  EXPECT_EQ(input(c, p::kPasswordRegInput).displayed_text(), "***");
}

TEST(AccountForms, LoginAndRegistrationAreEmptiedOnlyWhenOpenedFromTheStartPanel) {
  ClientWorld world;
  TestClient& c = world.add();
  world.step();
  press(c, p::kStartLoginButton);
  type(c, p::kEmailLogInput, kGood);
  type(c, p::kPasswordLogInput, "wrong");
  press(c, p::kLoginSubmitButton);
  // The status is "ok" although the login was turned down; the reason is carried by the message
  // alone.
  c.http.reply(c.posts_of("login")[0], R"({"status":"ok","message":"Wrong password"})");
  world.step();
  EXPECT_EQ(text(c, p::kMessageLogin), "Wrong password");
  EXPECT_EQ(input(c, p::kEmailLogInput).text(), kGood);  // a reply empties nothing
  press(c, p::kLoginBackButton);
  // The emptying happens on the way in, in OnLoginPanelButton(), so it is checked after reopening
  // and not after the back button.
  press(c, p::kStartLoginButton);
  EXPECT_EQ(text(c, p::kMessageLogin), "");
  EXPECT_EQ(input(c, p::kEmailLogInput).text(), "");
  EXPECT_EQ(input(c, p::kPasswordLogInput).text(), "");

  press(c, p::kLoginBackButton);
  press(c, p::kStartRegisterButton);
  type(c, p::kEmailRegInput, kGood);
  type(c, p::kUsernameRegInput, "Ann");
  // The password was left out on purpose: the local refusal puts a message on the form, which
  // reopening must then clear.
  press(c, p::kRegisterSubmitButton);
  EXPECT_EQ(text(c, p::kMessageReg), "Invalid input");
  press(c, p::kRegisterBackButton);
  press(c, p::kStartRegisterButton);
  EXPECT_EQ(text(c, p::kMessageReg), "");
  EXPECT_EQ(input(c, p::kEmailRegInput).text(), "");
  EXPECT_EQ(input(c, p::kUsernameRegInput).text(), "");

  // The forgotten-password form is never emptied by code.
  press(c, p::kRegisterBackButton);
  press(c, p::kStartLoginButton);
  press(c, p::kForgotPasswordButton);
  type(c, p::kEmailForgetInput, "not an address");
  press(c, p::kResetSubmitButton);
  press(c, p::kResetBackButton);
  // Unlike the two forms above, this one comes back with both the typed text and the old refusal.
  press(c, p::kForgotPasswordButton);
  EXPECT_EQ(input(c, p::kEmailForgetInput).text(), "not an address");
  EXPECT_EQ(text(c, p::kMessageResetPass), "Invalid input");
}

TEST(AccountForms, AReplyAfterTheMenuIsLeftIsNeverHandled) {
  ClientWorld world;
  TestClient& c = world.add();
  world.step();
  press(c, p::kStartLoginButton);
  type(c, p::kEmailLogInput, kGood);
  type(c, p::kPasswordLogInput, "pw");
  press(c, p::kLoginSubmitButton);
  // The index is taken while the request is still waiting, so that the same request can be
  // answered after the menu has gone.
  const size_t login = c.posts_of("login")[0];
  // Destroying the menu ends the routine that was waiting for the reply, as the request ran as a
  // routine of the menu.
  c.engine().load_scene(0);  // the menu is left (and loaded again)
  c.http.reply(login, menu::testing::login_reply());
  world.step();
  // The reply would have signed the client in had the routine still been there to handle it; the
  // reloaded menu therefore stays on its start panel.
  EXPECT_FALSE(account::Profile(c.prefs()).signed_in());
  EXPECT_TRUE(shown(c, p::kStartPanel));
}

}  // namespace
}  // namespace menu
