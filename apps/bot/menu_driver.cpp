/*
 * Signs a headless player in and gets it to a table by reading and clicking the menu's widgets,
 * and keeps the player's login in a small text file. Each tick works out from the visible panel
 * where the player stands, so it carries on from whatever screen appears. Between ticks a sent
 * form and a play press are remembered as engine times that expire. A refusal can flip the
 * registered flag of the shared account, which steers the start panel to the other form. Nothing
 * here saves such a flip: the owner has to watch account_changed() and call save_account.
 */
#include "apps/bot/menu_driver.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/log.h"
#include "platform/widgets.h"
#include "scenes/menu_scene.h"

namespace bot {

namespace mp = scenes::menu_paths;
using platform::GameObject;

namespace {

constexpr double kReplySeconds = 15;  // a form's reply taking longer is sent again
constexpr double kPlaySeconds = 10;   // play pressed without reaching a table: press again

std::string random_hex(size_t n) {
  std::random_device rd;
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += digits[rd() % 16];
  return s;
}

// A panel under an inactive parent counts as hidden, and so does a path that is not in the scene.
bool shown(platform::Scene& scene, const char* path) {
  GameObject* o = scene.find(path);
  return o && o->active_in_hierarchy();
}

// A missing object or label reads as an empty string, which the callers treat as no message yet.
std::string label_text(platform::Scene& scene, const char* path) {
  GameObject* o = scene.find(path);
  auto* l = o ? o->get_component<platform::Label>() : nullptr;
  return l ? platform::rich_text_plain(l->text()) : std::string();
}

void type_into(platform::Scene& scene, const char* path, const std::string& text) {
  GameObject* o = scene.find(path);
  if (auto* f = o ? o->get_component<platform::InputField>() : nullptr) f->set_text(text);
}

}  // namespace

// The file holds four lines in fixed order: email, password, username, state. Any state but
// "registered" reads as not registered. If one of the first three is empty or missing, a new
// account is made and replaces the file.
BotAccount load_or_make_account(const std::string& dir, const std::string& name_prefix) {
  const auto file = std::filesystem::path(dir) / "account";
  BotAccount a;
  if (std::ifstream in(file); in) {
    std::string registered;
    std::getline(in, a.email);
    std::getline(in, a.password);
    std::getline(in, a.username);
    std::getline(in, registered);
    a.registered = registered == "registered";
    if (!a.email.empty() && !a.password.empty() && !a.username.empty()) return a;
  }
  // The username takes four of the tag's six digits: prefix "bot" and tag "3fa91c" give
  // "bot-3fa9".
  const std::string tag = random_hex(6);
  a.username = name_prefix + "-" + tag.substr(0, 4);
  a.email = "bot-" + tag + "-" + random_hex(6) + "@bots.example";
  a.password = random_hex(24);
  a.registered = false;
  save_account(dir, a);
  return a;
}

// Writes a temporary file and renames it over the old one, so a reader finds either the old
// account or the whole new one.
void save_account(const std::string& dir, const BotAccount& a) {
  std::filesystem::create_directories(dir);
  const auto file = std::filesystem::path(dir) / "account";
  const auto tmp = std::filesystem::path(dir) / "account.tmp";
  {
    // The password is a secret: the file is the bot's alone.
    const mode_t old = umask(077);
    std::ofstream out(tmp, std::ios::trunc);
    // The umask belongs to the whole process, so it is put back as soon as the file is open.
    umask(old);
    out << a.email << '\n'
        << a.password << '\n'
        << a.username << '\n'
        << (a.registered ? "registered" : "new") << '\n';
    // Flushing here brings a failed write to light before the rename, while the old account file
    // is still in place.
    if (!out.flush()) throw std::runtime_error("cannot write the bot account in " + dir);
  }
  // The umask only shapes a newly created file; a temporary file left by an earlier run keeps its
  // old mode until this call.
  std::filesystem::permissions(
      tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::rename(tmp, file);
}

// The engine and the account are held by reference and must outlive the driver; tick writes to the
// caller's account.
MenuDriver::MenuDriver(platform::Engine& engine, BotAccount& account, int32_t boot, int seats)
    : engine_(engine), account_(account), boot_(boot), seats_(seats) {}

// False when the scene, the object or its button is missing or the click is not taken, so callers
// start a timer only for a press that went through.
bool MenuDriver::press(const char* path) {
  platform::Scene* scene = engine_.scene();
  GameObject* o = scene ? scene->find(path) : nullptr;
  auto* b = o ? o->get_component<platform::Button>() : nullptr;
  return b && b->click();
}

// After a form went out: true while its reply is awaited; a refusal shown in
// the form's message line is kept for the log.
bool MenuDriver::wait_for_reply(const char* message_path) {
  // Relies on tick having checked that a scene exists. False covers three cases: nothing was sent,
  // a refusal was stored, or the wait ran out. In the last case the caller fills and sends the
  // form again.
  if (!sent_at_) return false;
  const std::string msg = label_text(*engine_.scene(), message_path);
  // Text equal to what stood there before the press is left over from an earlier try and is no
  // answer to this one.
  if (!msg.empty() && msg != message_before_) {
    refusal_ = msg;
    sent_at_.reset();
    return false;
  }
  if (engine_.time() - *sent_at_ > kReplySeconds) {
    sent_at_.reset();
    return false;
  }
  return true;
}

MenuStep MenuDriver::tick(bool may_play) {
  platform::Scene* scene = engine_.scene();
  // Outside the menu scene both timers are dropped, so a return to the menu starts with no stale
  // wait.
  if (!scene || scene->name() != scenes::kMenuScene) {
    play_pressed_at_.reset();
    sent_at_.reset();
    return MenuStep::none;
  }
  platform::Scene& s = *scene;

  // The panels are tested in a fixed order and the first one shown decides the tick.
  if (shown(s, mp::kPlayNowPanel)) {
    if (play_pressed_at_) {
      if (engine_.time() - *play_pressed_at_ < kPlaySeconds) return MenuStep::play_pressed;
      play_pressed_at_.reset();  // no table came: try again
    }
    if (!may_play) return MenuStep::ready;
    // The slider counts in hundreds: a boot of 300 sets it to 3.
    if (GameObject* o = s.find(mp::kMinBootSlider))
      if (auto* sl = o->get_component<platform::Slider>())
        sl->set_value(static_cast<float>(boot_ / 100));
    // The drop-down takes an index: 4 seats is 0, 6 is 1, 8 is 2, and any other number falls back
    // to 0.
    if (GameObject* o = s.find(mp::kMaxPlayerDropdown))
      if (auto* d = o->get_component<platform::Dropdown>())
        d->set_value(seats_ == 8 ? 2 : seats_ == 6 ? 1 : 0);
    if (!press(mp::kPlayButton)) return MenuStep::none;
    play_pressed_at_ = engine_.time();
    return MenuStep::play_pressed;
  }

  if (shown(s, mp::kLoginPanel)) {
    if (wait_for_reply(mp::kMessageLogin)) return MenuStep::signing_in;
    if (!refusal_.empty() && !sent_at_) {
      platform::log_warning("bot {}: login refused: {}", account_.username, refusal_);
      // No such account at this service (a fresh database): register it anew.
      account_.registered = false;
      // The flag is cleared only through clear_account_changed(), so the change stays visible
      // until the owner has dealt with it.
      account_changed_ = true;
      // Cleared so that the next visit to this form fills it in instead of backing out again.
      refusal_.clear();
      press(mp::kLoginBackButton);
      return MenuStep::none;
    }
    type_into(s, mp::kEmailLogInput, account_.email);
    type_into(s, mp::kPasswordLogInput, account_.password);
    // Read before the press, since the click itself may already change the line.
    message_before_ = label_text(s, mp::kMessageLogin);
    if (press(mp::kLoginSubmitButton)) sent_at_ = engine_.time();
    return MenuStep::signing_in;
  }

  if (shown(s, mp::kRegisterPanel)) {
    if (wait_for_reply(mp::kMessageReg)) return MenuStep::signing_in;
    if (!refusal_.empty() && !sent_at_) {
      platform::log_warning("bot {}: registration refused: {}", account_.username, refusal_);
      // Taken: this account was registered before; sign in instead.
      if (refusal_.find("already") != std::string::npos) {
        account_.registered = true;
        account_changed_ = true;
      }
      refusal_.clear();
      press(mp::kRegisterBackButton);
      return MenuStep::none;
    }
    type_into(s, mp::kEmailRegInput, account_.email);
    type_into(s, mp::kPasswordRegInput, account_.password);
    type_into(s, mp::kUsernameRegInput, account_.username);
    message_before_ = label_text(s, mp::kMessageReg);
    if (press(mp::kRegisterSubmitButton)) sent_at_ = engine_.time();
    return MenuStep::signing_in;
  }

  if (shown(s, mp::kMainMenuPanel)) {
    sent_at_.reset();
    // Getting to the main menu shows that the service accepted the account, so a first
    // registration is recorded here.
    if (!account_.registered) {
      account_.registered = true;
      account_changed_ = true;
    }
    // The lobby counts come once the room service has us in its lobby.
    const std::string count = label_text(s, mp::kPlayerCountMain);
    // Only a text that begins with "0 " counts as empty: "0 online" waits, "10 online" goes on.
    if (count.empty() || count.rfind("0 ", 0) == 0) return MenuStep::none;
    if (!may_play) return MenuStep::ready;
    // This only opens the play-now panel; a later tick sets the table there and presses play, so
    // the step is still ready.
    press(mp::kPlayNowButton);
    return MenuStep::ready;
  }

  // Both forms' back buttons are pressed after a refusal has settled the flag, and this choice
  // then follows it.
  if (shown(s, mp::kStartPanel)) {
    press(account_.registered ? mp::kStartLoginButton : mp::kStartRegisterButton);
    return MenuStep::none;
  }
  return MenuStep::none;
}

}  // namespace bot
