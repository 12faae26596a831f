// PokerMenu: the registration, login, forgotten-password and edit-profile
// forms. Each tests its input here; a passing form starts the account
// client's request as a routine of the menu (leaving the menu ends it).
#include "account/profile.h"
#include "account/web_apis_data.h"
#include "menu/email_pattern.h"
#include "menu/poker_menu.h"
#include "platform/json/json.h"
#include "platform/log.h"
#include "platform/widgets.h"

namespace menu {

namespace {

constexpr const char* kInvalidInput = "Invalid input";

std::string text_of(const platform::InputField* input) {
  return input ? input->text() : std::string();
}

void empty(platform::InputField* input) {
  if (input) input->set_text("");
}

void show_password(platform::InputField* input, const platform::Toggle& toggle) {
  if (!input) return;
  input->set_content_type(toggle.is_on() ? platform::InputField::ContentType::standard
                                         : platform::InputField::ContentType::password);
  input->force_label_update();
}

}  // namespace

void PokerMenu::refuse(platform::Label* message_line) {
  if (message_line) message_line->set_text(kInvalidInput);
  platform::log_debug("{}", kInvalidInput);
}

void PokerMenu::OnRegPanelbutton() {
  if (startPanel) startPanel->set_active(false);
  if (ragesterPanel) ragesterPanel->set_active(true);
  if (messageReg) messageReg->set_text("");
  empty(emailRegInput);
  empty(passwordRegInput);
  empty(usernameRegInput);
}

void PokerMenu::OnLoginPanelButton() {
  if (startPanel) startPanel->set_active(false);
  if (loginPanel) loginPanel->set_active(true);
  if (messageLogin) messageLogin->set_text("");
  empty(emailLogInput);
  empty(passwordLogInput);
}

void PokerMenu::OnLoginButton() {
  const std::string email = text_of(emailLogInput), password = text_of(passwordLogInput);
  if (!matches_email_pattern(email) || password.empty()) return refuse(messageLogin);
  if (account::WebApisData* a = api()) return start_routine(a->OnLogin(email, password));
  platform::log_error("menu: no account client; login not sent");
}

void PokerMenu::OnRegstrionButton() {
  const std::string email = text_of(emailRegInput), password = text_of(passwordRegInput),
                    name = text_of(usernameRegInput);
  if (!matches_email_pattern(email) || password.empty() || name.empty()) return refuse(messageReg);
  if (account::WebApisData* a = api()) return start_routine(a->OnRegister(email, password, name));
  platform::log_error("menu: no account client; registration not sent");
}

void PokerMenu::OnForgetPasswordButton() {
  const std::string email = text_of(EmailForgetPInput);
  if (!matches_email_pattern(email)) return refuse(messageResetPass);
  if (account::WebApisData* a = api()) return start_routine(a->OnForgetPassword(email));
  platform::log_error("menu: no account client; password reset not sent");
}

void PokerMenu::OnEditProfileButton() {
  const std::string name = text_of(usernameEditInput), age = text_of(ageEditInput);
  // The first avatar toggled on, in child order.
  std::string avatar;
  for (size_t i = 0; editFlexPanel && i < editFlexPanel->child_count(); ++i) {
    platform::GameObject* child = editFlexPanel->child(i);
    if (auto* t = child->get_component<platform::Toggle>(); t && t->is_on()) {
      avatar = child->name();
      break;
    }
  }
  // No avatar chosen, or an age that is not a whole number, counts as an
  // empty field: the service needs numbers, and the request would never go.
  if (name.empty() || !platform::to_int32(age) || avatar.empty()) return refuse(messageProfile);
  account::Profile profile(engine().prefs());
  // Stands whatever the service answers.
  profile.set_gender(femaleToggEdit && femaleToggEdit->is_on() ? "Female" : "Male");
  if (account::WebApisData* a = api())
    return start_routine(a->OnUpdateProfile(name, age, profile.gender(), avatar));
  platform::log_error("menu: no account client; profile update not sent");
}

void PokerMenu::OnShowPasswordReg(platform::Toggle& toggle) {
  show_password(passwordRegInput, toggle);
}

void PokerMenu::OnShowPasswordLogin(platform::Toggle& toggle) {
  show_password(passwordLogInput, toggle);
}

}  // namespace menu
