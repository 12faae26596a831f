// PokerMenu: start-up, the profile display, the error text and sign-out.
#include "menu/poker_menu.h"

#include <algorithm>
#include <array>

#include "account/profile.h"
#include "account/web_apis_data.h"
#include "menu/player_name.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/widgets.h"
#include "shop/rewards.h"

namespace menu {

using platform::log_debug;
using platform::log_error;

namespace {

constexpr size_t kErrorChars = 160;  // what the error line shows of a refusal text

void set_label(platform::Label* label, std::string text) {
  if (label) label->set_text(std::move(text));
}

void set_active(platform::GameObject* object, bool active) {
  if (object) object->set_active(active);
}

platform::Toggle* toggle_of(platform::GameObject* object) {
  return object ? object->get_component<platform::Toggle>() : nullptr;
}

}  // namespace

// Each round takes one lead byte and the continuation bytes after it, so max_chars counts
// characters, not bytes. Escaping comes after the cut; the other way round, a cut could split an
// escape. The "..." comes on top of max_chars.
std::string shown_text(std::string_view text, size_t max_chars) {
  size_t chars = 0, end = 0;
  while (end < text.size() && chars < max_chars) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  // A text of exactly max_chars characters also reaches its end here, and so gets no "...".
  if (end >= text.size()) return platform::rich_text_escape(text);
  return platform::rich_text_escape(text.substr(0, end)) + "...";
}

// invoke_repeating names its method by text, and this table ties the text to the member. Rename
// the method and both strings must change together.
const platform::MethodTable& PokerMenu::methods() const {
  static const auto t = platform::MethodTable::of<PokerMenu>(
      {{"TableAndPlayerCount", &PokerMenu::TableAndPlayerCount}});
  return t;
}

// May be null; on_first_frame checks for that before it asks for anything.
account::WebApisData* PokerMenu::api() const {
  return account::WebApisData::_ins(engine()).get();
}

// --- start-up ---

void PokerMenu::on_created() {
  const account::Profile profile(engine().prefs());
  if (platform::net::NetClient* c = net()) {
    c->set_auto_sync_scene(true);
    // Connects only from the initial state. A menu loaded again therefore opens no second
    // connection, and one that finds the client disconnected does not retry.
    if (c->state() == platform::net::ClientState::initial) {
      c->connect(std::string(kGameVersion));
    } else if (c->state() == platform::net::ClientState::connected_to_master) {
      // Back from a table: the connected notification reached the table scene,
      // not this one, so the lobby is joined here.
      log_debug("menu: back on the room service; joining the lobby");
      c->join_lobby();
    }
    // A name the client already has is kept, so reloading the menu does not replace it with the
    // stored one.
    if (c->player_name().empty()) set_net_player_name(*c, profile.user_name());
  } else {
    log_error("menu: no room client; tables cannot be found");
  }
  // Signed out, the labels and panels stay as the scene set them.
  if (profile.signed_in()) {
    setAllDetail();
    set_active(startPanel, false);
    set_active(mainmenuPanel, true);
  }
}

void PokerMenu::on_first_frame() {
  engine().device().set_sleep_timeout(platform::Device::kNeverSleep);
  invoke_repeating("TableAndPlayerCount", 1, 1);
  account::WebApisData* a = api();
  if (!a) {
    log_error("menu: no account client; the leaderboard and profile are not fetched");
    return;
  }
  a->GetLeaderBoard();
  // The leaderboard is asked for whether or not someone is signed in, the player's own data only
  // when signed in. Until that reply comes, the stored profile from on_created stays on display.
  if (account::Profile(engine().prefs()).signed_in()) a->GetUserData();
}

void PokerMenu::on_fixed_step() {
  ClearDueErrorDialog();
}

// --- profile display ---

void PokerMenu::setAllDetail() {
  setName();
  setAvatar();
  setChips();
  setStar();
  setGender();
  setAge();
  SetOnUpdateDetailField();
  SetStatastics();
}

void PokerMenu::setName() {
  const std::string name =
      platform::rich_text_escape(account::Profile(engine().prefs()).user_name());
  set_label(nameCard, name);
  set_label(nameMain, name);
  set_label(nameprofile, name);
}

void PokerMenu::setAvatar() {
  const int32_t index = account::Profile(engine().prefs()).avatar();
  // Stays empty when the scene gives no avatars, and the images are then set to that empty
  // picture.
  platform::Picture picture;
  if (!avatars.empty()) {
    // A number outside the list (the service does not bound it) shows the first picture.
    const bool inside = index >= 0 && static_cast<size_t>(index) < avatars.size();
    picture = avatars[inside ? static_cast<size_t>(index) : 0];
  }
  for (platform::Image* image : {avatarCard, avatarMain, avatarProfile})
    if (image) image->set_picture(picture);
}

void PokerMenu::setChips() {
  const std::string chips = std::to_string(account::Profile(engine().prefs()).chips());
  set_label(chipsCard, chips);
  set_label(chipsMain, chips);
  set_label(chipsProfile, chips);
}

// Works in two passes: all stars off, then the first ones on. Without the first pass, a drop from
// level 5 to 2 would leave five lit. Level 9 on rows of five is held to 5; zero and negative
// levels light none.
void PokerMenu::setStar() {
  const int32_t level = account::Profile(engine().prefs()).star();
  const std::array<platform::GameObject*, 3> rows = {starsetMain, starsetProfile, starsetCard};
  size_t longest = 0;
  for (platform::GameObject* row : rows) {
    if (!row) continue;
    longest = std::max(longest, row->child_count());
    for (size_t i = 0; i < row->child_count(); ++i)
      if (platform::Toggle* t = toggle_of(row->child(i))) t->set_is_on(false);
  }
  // A level above a row's length lights the whole row.
  const size_t lit = level <= 0 ? 0 : std::min(static_cast<size_t>(level), longest);
  for (size_t i = 0; i < lit; ++i)
    for (platform::GameObject* row : rows)
      if (platform::Toggle* t = row ? toggle_of(row->child(i)) : nullptr) t->set_is_on(true);
}

// setGender and setAge both write the whole combined line, so either can be called alone. With
// both values missing it reads ", ".
void PokerMenu::setGender() {
  const account::Profile p(engine().prefs());
  const std::string gender = platform::rich_text_escape(p.gender());
  set_label(genderCard, gender);
  set_label(genderAgeProfile, gender + ", " + platform::rich_text_escape(p.age()));
}

void PokerMenu::setAge() {
  const account::Profile p(engine().prefs());
  const std::string age = platform::rich_text_escape(p.age());
  set_label(ageCard, age);
  set_label(genderAgeProfile, platform::rich_text_escape(p.gender()) + ", " + age);
}

// The input fields get the raw text, unlike the labels: an escaped name would appear with its
// escapes in the field the player edits. Calling this also overwrites whatever was typed there.
void PokerMenu::SetOnUpdateDetailField() {
  const account::Profile p(engine().prefs());
  if (usernameEditInput) usernameEditInput->set_text(p.user_name());
  if (ageEditInput) ageEditInput->set_text(p.age());
  // The pair's group switches the other toggle off.
  if (p.gender() == "Female") {
    // Only the exact text "Female" selects this toggle. Anything else, "female" and a missing
    // value included, selects the male one.
    if (femaleToggEdit) femaleToggEdit->set_is_on(true);
  } else if (maleToggEdit) {
    maleToggEdit->set_is_on(true);
  }
  if (!editFlexPanel) return;
  const std::string avatar = std::to_string(p.avatar());
  // Matches by child name, not position. A number without a child of that name leaves the whole
  // picker off, although setAvatar still shows the first picture.
  for (size_t i = 0; i < editFlexPanel->child_count(); ++i) {
    platform::GameObject* child = editFlexPanel->child(i);
    if (platform::Toggle* t = toggle_of(child)) t->set_is_on(child->name() == avatar);
  }
}

void PokerMenu::SetStatastics() {
  const account::Profile p(engine().prefs());
  const int32_t played = p.hands_played(), won = p.hands_won();
  set_label(handPlayedProfile, "Hands played: " + std::to_string(played));
  set_label(handsWonProfile, "Hands won: " + std::to_string(won));
  // Returns before the division below, which must not see a zero.
  if (played == 0) {
    set_label(winningpersentageCard, "0%");
    set_label(winningpersentageProfile, "Winning percentage: 0%");
    return;
  }
  // 64-bit so that no stored count overflows the product; truncated toward zero.
  const int64_t rate = int64_t{won} * 100 / played;
  set_label(winningpersentageCard, std::to_string(rate) + "%");
  set_label(winningpersentageProfile, "Winning percentage: " + std::to_string(rate) + "%");
  log_debug("winning percentage {}", rate);
}

// --- error text ---

void PokerMenu::SetErrorDialog(std::string text) {
  // The full text is kept for ErrorDialog(); only the label gets the shortened one. A new text
  // replaces the old and restarts the four seconds, and an empty text hides the box at once.
  errorDialog = std::move(text);
  if (!errorDialog.empty())
    timeToClearDialog = static_cast<double>(engine().time_f()) + kErrorSeconds;
  set_label(errorDialogText, shown_text(errorDialog, kErrorChars));
  set_active(errorDialogPanel, !errorDialog.empty());
}

// Runs on every fixed step, so the text goes at the first step at or past its deadline. Both the
// deadline and this comparison read time_f(), so they round alike.
void PokerMenu::ClearDueErrorDialog() {
  if (errorDialog.empty() || static_cast<double>(engine().time_f()) < timeToClearDialog) return;
  errorDialog.clear();
  set_label(errorDialogText, "");
  set_active(errorDialogPanel, false);
}

// --- sign-out ---

void PokerMenu::OnLogout() {
  // Erases every key (the outbox of chip changes lives apart and stays), then
  // loads scene 0; the connection and the player name are left as they are.
  account::sign_out_wipe(engine());
}

void PokerMenu::OnAdSuccess() {
  shop::OnAdSuccess(engine(), *this);
}

void PokerMenu::OnAdFail() {
  shop::OnAdFail();
}

}  // namespace menu
