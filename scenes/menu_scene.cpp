/*
 * Builds the menu's object tree in code and fills in the pointers through which PokerMenu reaches
 * its widgets. build_menu_scene creates the controller, then calls the builders one after another;
 * they store their panels and widgets in the menu and bind buttons to its methods or to small
 * functions that show or hide a panel. Later builders use pointers stored by earlier ones, so the
 * order of calls matters. Handlers keep raw references to the menu and to scene objects, which
 * must live as long as the buttons. The two functions at the end find objects again by name.
 */
#include "scenes/menu_scene.h"

#include <functional>
#include <utility>

#include "account/web_apis_data.h"
#include "feedback/button_on_click.h"
#include "feedback/sound_setup.h"
#include "menu/poker_menu.h"
#include "platform/widgets.h"
#include "scenes/avatars.h"
#include "scenes/empty_list_note.h"
#include "shop/shop_scene.h"

namespace scenes {

using platform::GameObject;
using platform::Label;

namespace {

namespace paths = menu_paths;

// The questions panel: what a new player asks first.
constexpr std::pair<const char*, const char*> kQuestions[] = {
    {"How do I start playing?",
     "Press Play Now, choose the minimum boot and the table size, and press Play. You join a "
     "table with a free seat or open a new one."},
    {"What is the boot?",
     "The forced stake of every deal: the small boot, and twice it for the big boot."},
    {"When does a deal start?", "As soon as two players at the table have chips for the big boot."},
    {"How are hands ranked?", "From high card up to straight flush; equal hands share the pot."},
    {"Where do my chips live?",
     "On this device and at the account service, which keeps them when you sign in again."},
    {"How do I get more chips?", "Buy a chip pack in the shop or watch a video for 1000 chips."},
};

// Creates a panel at the top level of the scene. Its active flag is set at once; of the panels
// here, the start panel alone begins visible.
GameObject& panel(platform::Scene& scene, const char* name, bool active) {
  GameObject& p = scene.create_object(name);
  p.set_active(active);
  return p;
}

// Adds a child object holding the text. Without a text argument the label starts empty, for
// widgets whose content is known only later.
Label& label(GameObject& parent, const char* name, std::string text = {}) {
  Label& l = parent.add_child(name).add_component<Label>();
  l.set_text(std::move(text));
  return l;
}

// The caption is a label on a child object, found under the same child name for each button made
// here.
platform::Button& button(GameObject& parent, const char* name, const char* caption,
                         std::function<void()> on_click) {
  GameObject& o = parent.add_child(name);
  auto& b = o.add_component<platform::Button>();
  label(o, paths::kCaption, caption);
  // Uses the bound slot, which runs before any listeners added to the same event.
  b.on_click().bind(std::move(on_click));
  return b;
}

// Shows or hides an object: the navigation no handler of the menu names.
std::function<void()> show(GameObject& o, bool active) {
  // Only the address is kept, so the object must outlive the button that gets this function.
  GameObject* p = &o;
  return [p, active] { p->set_active(active); };
}

platform::InputField& input(GameObject& parent, const char* name, bool password = false) {
  auto& f = parent.add_child(name).add_component<platform::InputField>();
  // Set while the field is still empty: a change of type does not redraw text that is already
  // shown.
  if (password) f.set_content_type(platform::InputField::ContentType::password);
  return f;
}

// A note that stands in for a list while none of its entries shows.
void empty_note(GameObject& panel, const GameObject& list, std::string note) {
  // The note hangs on the panel and not inside the list, because EmptyListNote looks for active
  // children of the list: a note in there would count as an entry and blank itself.
  GameObject& o = panel.add_child(paths::kEmptyNote);
  auto& n = o.add_component<EmptyListNote>();
  n.list = &list;
  n.label = &o.add_component<Label>();
  n.note = std::move(note);
}

platform::Image& image(GameObject& parent, const char* name) {
  return parent.add_child(name).add_component<platform::Image>();
}

// Each star is a toggle without a group, so any number of them can be on together, as a rating
// needs.
GameObject& star_row(GameObject& parent, const char* name) {
  GameObject& row = parent.add_child(name);
  for (int i = 0; i < kStarsPerRow; ++i) {
    GameObject& star = row.add_child("Star" + std::to_string(i));
    star.add_component<platform::Toggle>();
    star.add_component<platform::Image>().set_picture(
        std::make_shared<platform::PictureData>(platform::PictureData{"Star", {}}));
  }
  return row;
}

// Each path's last part names the child; the parent is the panel.
const char* leaf(const char* path) {
  const std::string_view p(path);
  const size_t slash = p.rfind('/');
  // Returns a pointer into the given string, so nothing is allocated and the result lives as long
  // as the path. For "Panel/Button" the slash is at 5 and the result starts at 6, "Button"; a path
  // without a slash comes back whole.
  return slash == std::string_view::npos ? path : path + slash + 1;
}

void build_start(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kStartPanel, true);
  // Stored before the registration and login panels are built, since both copy this pointer for
  // their Back buttons.
  m.startPanel = &p;
  label(p, paths::kTitle, "Texas Hold'em Poker");
  button(p, leaf(paths::kStartRegisterButton), "Register", [&m] { m.OnRegPanelbutton(); });
  button(p, leaf(paths::kStartLoginButton), "Login", [&m] { m.OnLoginPanelButton(); });
}

void build_main_menu(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kMainMenuPanel, false);
  // The shop, sound and navigation builders add their buttons to this panel through the pointer,
  // so it must be set before they run.
  m.mainmenuPanel = &p;
  m.nameMain = &label(p, leaf(paths::kNameMain));
  m.avatarMain = &image(p, leaf(paths::kAvatarMain));
  m.chipsMain = &label(p, leaf(paths::kChipsMain));
  m.starsetMain = &star_row(p, leaf(paths::kStarsMain));
  m.playerCountMain = &label(p, leaf(paths::kPlayerCountMain), "0 Players");
  m.tableCountMain = &label(p, leaf(paths::kTableCountMain), "0 Tables");
  button(p, leaf(paths::kPlayNowButton), "Play Now", [&m] { m.OnPlayNowPanel(); });
  // The other panels' buttons are bound once those panels exist (build_navigation).
}

void build_lobby(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kLobbyPanel, false);
  m.lobbyPanel = &p;
  label(p, paths::kTitle, "Tables");
  // Holds nothing but the entries: table_list_entry takes its children by position, and the note
  // checks them for an active one.
  GameObject& list = p.add_child(leaf(paths::kTableList));
  m.lobbyflexPanel = &list;
  for (int i = 0; i < kTableListEntries; ++i) {
    GameObject& entry = list.add_child("Entry" + std::to_string(i));
    // Each handler captures its own copy of this pointer, so a press passes the entry it belongs
    // to even after the loop has ended.
    GameObject* e = &entry;
    entry.add_component<platform::Button>().on_click().bind([&m, e] { m.OnRoomJoinFromList(*e); });
    // The text sits one level below its column, for example "Entry0/Name/Text".
    for (const char* column : {"Name", "Players", "Boot"})
      entry.add_child(column).add_child("Text").add_component<Label>();
    // Entries are built ahead and start hidden; while all of them are hidden, the note below
    // shows.
    entry.set_active(false);
  }
  empty_note(p, list, "No tables are open yet: Play Now opens one.");
  // Hiding is enough: opening the lobby left the main menu active underneath.
  button(p, leaf(paths::kLobbyBackButton), "Back", show(p, false));
}

void build_play_now(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kPlayNowPanel, false);
  m.playnowPanel = &p;
  label(p, paths::kTitle, "Play Now");
  auto& slider = p.add_child(leaf(paths::kMinBootSlider)).add_component<platform::Slider>();
  // The slider counts whole steps; boot_label turns a step into the text shown beside it.
  slider.set_whole_numbers(true);
  slider.set_max_value(kMaxBootSteps);
  slider.set_min_value(kMinBootSteps);
  slider.set_value(kMinBootSteps);
  m.minBootSlider = &slider;
  // The starting text is set by hand, because the handler that follows the slider is not bound
  // yet.
  m.minBootText = &label(p, leaf(paths::kMinBootText), menu::PokerMenu::boot_label(kMinBootSteps));
  auto& seats = p.add_child(leaf(paths::kMaxPlayerDropdown)).add_component<platform::Dropdown>();
  // The dropdown's value is the index of the option and not the number of seats: index 0 stands
  // for "4".
  seats.set_options({"4", "6", "8"});
  m.maxPlayerDropdown = &seats;
  // Bound after the range and the start value are set. Changes of bounds fire the event too, so an
  // earlier binding would call the menu while its widgets are still being filled in.
  slider.on_value_changed().bind([&m](float) { m.OnMinBootSliderChange(); });
  button(p, leaf(paths::kPlayButton), "Play", [&m] { m.OnRoomJoinFromPlaynow(); });
  button(p, leaf(paths::kPlayNowBackButton), "Back", show(p, false));
}

// The Edit button is missing here because the panel it opens is built later; build_navigation adds
// it.
void build_player_profile(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kPlayerProfilePanel, false);
  m.playerProfilePanel = &p;
  label(p, paths::kTitle, "Profile");
  m.nameprofile = &label(p, leaf(paths::kNameProfile));
  m.avatarProfile = &image(p, leaf(paths::kAvatarProfile));
  m.chipsProfile = &label(p, leaf(paths::kChipsProfile));
  m.starsetProfile = &star_row(p, leaf(paths::kStarsProfile));
  m.genderAgeProfile = &label(p, leaf(paths::kGenderAgeProfile));
  m.handPlayedProfile = &label(p, leaf(paths::kHandsPlayedProfile));
  m.handsWonProfile = &label(p, leaf(paths::kHandsWonProfile));
  m.winningpersentageProfile = &label(p, leaf(paths::kWinningProfile));
  button(p, leaf(paths::kProfileBackButton), "Back", show(p, false));
}

void build_edit_profile(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kEditProfilePanel, false);
  m.editprofilePanel = &p;
  label(p, paths::kTitle, "Edit Profile");
  m.usernameEditInput = &input(p, leaf(paths::kUsernameEditInput));
  m.ageEditInput = &input(p, leaf(paths::kAgeEditInput));
  GameObject& gender = p.add_child(leaf(paths::kGenderToggles));
  auto& pair = gender.add_component<platform::ToggleGroup>();  // exactly one of the two is on
  // Makes one toggle of the pair. The returned pointer stays good after the lambda is gone, since
  // the toggle belongs to the scene object.
  auto gender_toggle = [&](const char* path, const char* caption) {
    GameObject& o = gender.add_child(leaf(path));
    auto& t = o.add_component<platform::Toggle>();
    label(o, paths::kCaption, caption);
    t.set_group(&pair);
    return &t;
  };
  m.maleToggEdit = gender_toggle(paths::kMaleToggle, "Male");
  m.femaleToggEdit = gender_toggle(paths::kFemaleToggle, "Female");
  // Joining a group turns no toggle on, so one is switched on here; from then on the group keeps
  // one on.
  m.maleToggEdit->set_is_on(true);
  GameObject& picker = p.add_child(leaf(paths::kAvatarPicker));
  m.editFlexPanel = &picker;
  // One avatar at a time; all may be off, which a stored number outside the list shows.
  auto& choice = picker.add_component<platform::ToggleGroup>();
  choice.set_allow_switch_off(true);
  for (int i = 0; i < kAvatarCount; ++i) {
    // The object's name is the avatar number, which is also its position in the picker.
    GameObject& o = picker.add_child(std::to_string(i));
    o.add_component<platform::Toggle>().set_group(&choice);
    // at() throws if there are fewer pictures than kAvatarCount, so the list of avatars has to be
    // filled before this builder runs.
    o.add_component<platform::Image>().set_picture(m.avatars.at(i));
  }
  m.messageProfile = &label(p, leaf(paths::kMessageProfile));
  button(p, leaf(paths::kEditSaveButton), "Save", [&m] { m.OnEditProfileButton(); });
  button(p, leaf(paths::kEditBackButton), "Back", show(p, false));
}

// Unlike the profile panel, the card has separate labels for gender and age.
void build_profile_card(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kProfileCardPanel, false);
  m.profilecardPanel = &p;
  m.nameCard = &label(p, leaf(paths::kNameCard));
  m.avatarCard = &image(p, leaf(paths::kAvatarCard));
  m.chipsCard = &label(p, leaf(paths::kChipsCard));
  m.starsetCard = &star_row(p, leaf(paths::kStarsCard));
  m.genderCard = &label(p, leaf(paths::kGenderCard));
  m.ageCard = &label(p, leaf(paths::kAgeCard));
  m.winningpersentageCard = &label(p, leaf(paths::kWinningCard));
  button(p, leaf(paths::kProfileCardCloseButton), "Close", show(p, false));
}

void build_leaderboard(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kLeaderBoardPanel, false);
  m.leaderBoardPanel = &p;
  label(p, paths::kTitle, "Leaderboard");
  GameObject& rows = p.add_child(leaf(paths::kLeaderBoardRows));
  // As in the lobby, the rows are the only children, so the note can tell from them whether
  // anything is listed.
  m.leaderBoardFlexPanel = &rows;
  // A fixed number of rows is built once; a reply has only to fill and show them.
  for (int i = 0; i < kLeaderboardRows; ++i) {
    GameObject& row = rows.add_child("Row" + std::to_string(i));
    for (const char* column : {"Name", "Rate"})
      row.add_child(column).add_child("Text").add_component<Label>();
    row.set_active(false);  // shown by the leaderboard reply
  }
  empty_note(p, rows, "Nobody is ranked yet: players are listed after a few hands.");
  button(p, leaf(paths::kLeaderBoardBackButton), "Back", show(p, false));
}

// The content is fixed, so the menu gets a pointer to the panel alone and none to the questions.
void build_faq(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kFaqPanel, false);
  m.faqPanel = &p;
  label(p, paths::kTitle, "Questions");
  GameObject& list = p.add_child(leaf(paths::kFaqQuestions));
  int i = 0;
  for (const auto& [question, answer] : kQuestions) {
    // Named by position, "Q0" onwards, in the order of the table above.
    GameObject& q = list.add_child("Q" + std::to_string(i++));
    label(q, paths::kFaqQuestion, question);
    label(q, paths::kFaqAnswer, answer);
  }
  button(p, leaf(paths::kFaqBackButton), "Back", show(p, false));
}

// Registration and login: back returns to the start panel they were opened from.
void build_register(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kRegisterPanel, false);
  m.ragesterPanel = &p;
  label(p, paths::kTitle, "Register");
  m.emailRegInput = &input(p, leaf(paths::kEmailRegInput));
  // The last argument makes the field start out masked.
  m.passwordRegInput = &input(p, leaf(paths::kPasswordRegInput), true);
  m.usernameRegInput = &input(p, leaf(paths::kUsernameRegInput));
  GameObject& show_pw = p.add_child(leaf(paths::kShowPasswordRegToggle));
  auto& t = show_pw.add_component<platform::Toggle>();
  label(show_pw, paths::kCaption, "Show password");
  platform::Toggle* tp = &t;
  // The new state passed by the event is ignored; the method receives the toggle itself and can
  // read the state from it.
  t.on_value_changed().bind([&m, tp](bool) { m.OnShowPasswordReg(*tp); });
  m.messageReg = &label(p, leaf(paths::kMessageReg));
  button(p, leaf(paths::kRegisterSubmitButton), "Register", [&m] { m.OnRegstrionButton(); });
  // The pointer is copied now and not looked up at the press, so build_start must already have
  // run.
  GameObject* start = m.startPanel;
  GameObject* self = &p;
  button(p, leaf(paths::kRegisterBackButton), "Back", [self, start] {
    self->set_active(false);
    start->set_active(true);
  });
}

// Laid out like registration, with the start panel again copied for the Back button.
void build_login(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kLoginPanel, false);
  m.loginPanel = &p;
  label(p, paths::kTitle, "Login");
  m.emailLogInput = &input(p, leaf(paths::kEmailLogInput));
  m.passwordLogInput = &input(p, leaf(paths::kPasswordLogInput), true);
  GameObject& show_pw = p.add_child(leaf(paths::kShowPasswordLogToggle));
  auto& t = show_pw.add_component<platform::Toggle>();
  label(show_pw, paths::kCaption, "Show password");
  platform::Toggle* tp = &t;
  // Bound to the login panel's own method, so the switch here acts apart from the one on the
  // registration panel.
  t.on_value_changed().bind([&m, tp](bool) { m.OnShowPasswordLogin(*tp); });
  m.messageLogin = &label(p, leaf(paths::kMessageLogin));
  button(p, leaf(paths::kLoginSubmitButton), "Login", [&m] { m.OnLoginButton(); });
  // kForgotPasswordButton is bound in build_navigation, once the form exists.
  GameObject* start = m.startPanel;
  GameObject* self = &p;
  button(p, leaf(paths::kLoginBackButton), "Back", [self, start] {
    self->set_active(false);
    start->set_active(true);
  });
}

void build_reset_password(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& p = panel(scene, paths::kResetPasswordPanel, false);
  m.resatepasswordPanel = &p;
  label(p, paths::kTitle, "Forgotten password");
  m.EmailForgetPInput = &input(p, leaf(paths::kEmailForgetInput));
  m.messageResetPass = &label(p, leaf(paths::kMessageResetPass));
  button(p, leaf(paths::kResetSubmitButton), "Send", [&m] { m.OnForgetPasswordButton(); });
  // Back only hides this form. The login panel from which it was opened stays active and appears
  // again.
  button(p, leaf(paths::kResetBackButton), "Back", show(p, false));
}

// Builds two separate top-level panels, both hidden. Each Close button hides just its own panel,
// so they can be shown independently.
void build_rewards(platform::Scene& scene, menu::PokerMenu& m) {
  GameObject& r = panel(scene, paths::kRewardPanel, false);
  m.rewardPanel = &r;
  label(r, leaf(paths::kRewardMessage), "You got 1000 chips!");
  button(r, leaf(paths::kRewardCloseButton), "Close", show(r, false));
  GameObject& i = panel(scene, paths::kInAppRewardPanel, false);
  m.inAppRewardPanel = &i;
  image(i, "Background");
  // The frame groups the glow, the chips and the message under one object, while the Close button
  // sits on the panel beside it.
  GameObject& frame = i.add_child("Frame");
  image(frame, "Glow");
  image(frame, "Chips");
  label(frame, leaf(paths::kInAppRewardMessage), "Chips added to your account!");
  button(i, leaf(paths::kInAppRewardCloseButton), "Close", show(i, false));
}

// The shop panel, and the shop and video buttons on the main menu.
void build_shop(platform::Scene& scene, menu::PokerMenu& m, GameObject& controller) {
  // Dereferences the main menu panel, so build_main_menu comes first. The two callbacks carry the
  // outcome of a video back to the menu.
  shop::add_shop_objects(
      scene.root(), *m.mainmenuPanel, controller, [&m] { m.OnAdSuccess(); },
      [&m] { m.OnAdFail(); });
}

// The sound manager with its two switches on the main menu, and the click cue
// of every button of the scene.
void build_sound(platform::Scene& scene, menu::PokerMenu& m) {
  auto& sound = feedback::add_sound_manager(scene.create_object(paths::kSoundManager));
  // The pictures for the two states of a switch, shared by the sound and the vibration button.
  sound.onSprite = std::make_shared<platform::PictureData>(platform::PictureData{"SwitchOn", {}});
  sound.offSprite = std::make_shared<platform::PictureData>(platform::PictureData{"SwitchOff", {}});
  // The handlers below capture this pointer by value; they need the manager to live as long as the
  // two buttons.
  feedback::SoundVibrationManager* s = &sound;
  sound.soundButton =
      &button(*m.mainmenuPanel, leaf(paths::kSoundButton), "Sound", [s] { s->ToggleSound(); });
  // button() creates no picture, so the image for the switch is added afterwards to the same
  // object.
  sound.soundButton->game_object().add_component<platform::Image>();
  sound.vibrateButton = &button(*m.mainmenuPanel, leaf(paths::kVibrationButton), "Vibration",
                                [s] { s->ToggleVibration(); });
  sound.vibrateButton->game_object().add_component<platform::Image>();
  auto& clicks =
      scene.create_object(paths::kButtonOnClick).add_component<feedback::ButtonOnCliCk>();
  // Given the root of the scene and not one panel, so that the click cue covers the buttons of all
  // panels.
  clicks.can = &scene.root();
}

// The buttons that open panels built after the one they sit on.
void build_navigation(menu::PokerMenu& m) {
  // The panel pointers here are dereferenced while the buttons are made, not at the press, so each
  // panel must exist by now; a null one would fail during the build.
  GameObject& main = *m.mainmenuPanel;
  // These buttons only show their target and leave the main menu active, which is why the Back
  // buttons of those panels have nothing to reopen.
  button(main, leaf(paths::kLobbyButton), "Tables", show(*m.lobbyPanel, true));
  button(main, leaf(paths::kProfileButton), "Profile", show(*m.playerProfilePanel, true));
  button(main, leaf(paths::kProfileCardButton), "Card", show(*m.profilecardPanel, true));
  button(main, leaf(paths::kLeaderBoardButton), "Leaderboard", show(*m.leaderBoardPanel, true));
  button(main, leaf(paths::kFaqButton), "Questions", show(*m.faqPanel, true));
  // Goes through the menu, since logging out takes more than showing a panel.
  button(main, leaf(paths::kLogoutButton), "Logout", [&m] { m.OnLogout(); });
  button(*m.playerProfilePanel, leaf(paths::kEditProfileButton), "Edit",
         show(*m.editprofilePanel, true));
  // Added to the login panel here because the reset form is built after it.
  button(*m.loginPanel, leaf(paths::kForgotPasswordButton), "Forgot password?",
         show(*m.resatepasswordPanel, true));
}

}  // namespace

void build_menu_scene(platform::Scene& scene, const MenuSceneOptions& options) {
  GameObject& controller = scene.create_object(paths::kController);
  auto& m = controller.add_component<menu::PokerMenu>();
  auto& api = controller.add_component<account::WebApisData>();
  // The account client gets a pointer to the menu, which sits on the same controller object.
  api.pokerMenu = &m;
  // With an empty setting the client keeps its own default address.
  if (!options.api_url.empty()) api.server_url = options.api_url;
  // Must come before build_edit_profile, which takes one picture from this list for each avatar
  // toggle.
  m.avatars = avatar_pictures();

  // Drawing order: later panels cover earlier ones.
  build_start(scene, m);
  build_main_menu(scene, m);
  build_lobby(scene, m);
  build_play_now(scene, m);
  build_player_profile(scene, m);
  build_edit_profile(scene, m);
  build_profile_card(scene, m);
  build_leaderboard(scene, m);
  build_faq(scene, m);
  build_register(scene, m);
  build_login(scene, m);
  build_reset_password(scene, m);
  build_shop(scene, m, controller);
  // Built after the shop, so that a reward message covers the shop panel.
  build_rewards(scene, m);
  // Runs once all the panels it links exist. It adds only buttons, so it does not change which
  // panel covers which.
  build_navigation(m);

  // Created after the panels above, so an error shows over whichever of them is open.
  GameObject& error = panel(scene, paths::kErrorDialog, false);
  m.errorDialogPanel = &error;
  m.errorDialogText = &label(error, leaf(paths::kErrorDialogText));

  GameObject& offline = panel(scene, paths::kNoInternetPanel, false);
  // This panel is handed to the account client and not to the menu.
  api.NoInternetPanel = &offline;
  label(offline, leaf(paths::kNoInternetMessage), "No internet connection.");
  account::WebApisData* a = &api;
  button(offline, leaf(paths::kNoInternetQuitButton), "Quit", [a] { a->QuitApp(); });
  // Comes last, when the buttons of the other panels and of the offline notice are already in the
  // tree.
  build_sound(scene, m);
}

// Returns null when no scene is loaded, when another scene is current, or when the controller or
// its menu component is not found. The result belongs to the current scene, so ask again after a
// scene change.
menu::PokerMenu* poker_menu(platform::Engine& engine) {
  platform::Scene* scene = engine.scene();
  if (!scene || scene->name() != kMenuScene) return nullptr;
  GameObject* o = scene->find(paths::kController);
  return o ? o->get_component<menu::PokerMenu>() : nullptr;
}

// Entry i is the list's child at that position, in the order in which build_lobby added them.
platform::GameObject* table_list_entry(platform::Scene& scene, int i) {
  GameObject* list = scene.find(paths::kTableList);
  // A negative index is refused before the cast, which would turn -1 into a huge unsigned number.
  // The list is absent in other scenes, which also gives null.
  return list && i >= 0 ? list->child(static_cast<size_t>(i)) : nullptr;
}

}  // namespace scenes
