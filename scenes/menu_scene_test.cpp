// The menu scene's tree: every published path leads to its widget, the
// controller's references point at those widgets, and the navigation buttons
// show and hide their panels.
#include "scenes/menu_scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "account/web_apis_data.h"
#include "menu/poker_menu.h"
#include "platform/engine.h"
#include "platform/widgets.h"
#include "scenes/avatars.h"
#include "scenes/game_scenes.h"

namespace scenes {
namespace {

namespace p = menu_paths;
using platform::GameObject;

// Builds the menu scene in a real engine and checks it through the published paths, as a player or
// bot would reach it. The fixture registers the scenes and loads number 0; at, widget, shown and
// press then turn a path into an object, a component, a visibility check or a click. The first
// tests compare the tree with the paths and with the controller's own fields, and the later ones
// change panels and watch the result. Panels stay as a test leaves them, so the order of steps
// inside a test matters, while the next test starts on a new fixture.
class MenuSceneTree : public ::testing::Test {
 protected:
  MenuSceneTree() {
    // Registration has to come first: load_scene(0) picks a scene by its build number, and the
    // number means nothing until the builders are known. The URL given here is the one the first
    // test expects to find in the account component.
    register_game_scenes(engine, GameSceneSettings{"https://accounts.test/api"});
    engine.load_scene(0);
  }
  // Looks the path up in the current scene on each call. Tests use it on panels that are still
  // hidden, so the lookup must reach inactive objects too.
  GameObject* at(const char* path) { return engine.scene()->find(path); }
  template <typename T>
  T* widget(const char* path) {
    // Gives nullptr both when the path leads nowhere and when the object lacks a T, so one
    // comparison with nullptr covers both mistakes.
    GameObject* o = at(path);
    return o ? o->get_component<T>() : nullptr;
  }
  menu::PokerMenu& m() { return *poker_menu(engine); }
  // Asks for visibility through the whole hierarchy: a panel that is switched on under a hidden
  // parent counts as not shown. The path must exist.
  bool shown(const char* path) { return at(path)->active_in_hierarchy(); }
  // A failed ASSERT leaves only this helper, not the calling test, so the steps after a failed
  // press still run and may report follow-up failures. The first failure, with its path, is the
  // one to read.
  void press(const char* path) { ASSERT_TRUE(widget<platform::Button>(path)->click()) << path; }

  // Declared last but constructed before the constructor's body runs, which is why the body can
  // already use it. Object pointers taken by a test belong to the scene in this engine.
  platform::Engine engine;
};

TEST_F(MenuSceneTree, IsSceneZeroNamedMenuAndTheTableIsOne) {
  EXPECT_EQ(engine.scene_name(0), "Menu");
  EXPECT_EQ(engine.scene_name(1), "Table");
  EXPECT_EQ(engine.scene()->name(), "Menu");
  auto* api = widget<account::WebApisData>(p::kController);
  // Stops the test here, since the checks below read through the pointer.
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->server_url, "https://accounts.test/api");
  // The account component and the menu controller sit on the same object, and the back reference
  // must name the very controller that poker_menu() returns.
  EXPECT_EQ(api->pokerMenu, &m());
  EXPECT_EQ(api->NoInternetPanel, at(p::kNoInternetPanel));
}

TEST_F(MenuSceneTree, EveryButtonHasACaptionAndEveryPathItsWidget) {
  // Kept by hand: a button path added to the header is checked only once it is listed here too.
  const std::vector<const char*> buttons = {p::kStartRegisterButton,
                                            p::kStartLoginButton,
                                            p::kPlayNowButton,
                                            p::kLobbyButton,
                                            p::kProfileButton,
                                            p::kProfileCardButton,
                                            p::kLeaderBoardButton,
                                            p::kFaqButton,
                                            p::kLogoutButton,
                                            p::kLobbyBackButton,
                                            p::kPlayButton,
                                            p::kPlayNowBackButton,
                                            p::kEditProfileButton,
                                            p::kProfileBackButton,
                                            p::kEditSaveButton,
                                            p::kEditBackButton,
                                            p::kProfileCardCloseButton,
                                            p::kLeaderBoardBackButton,
                                            p::kFaqBackButton,
                                            p::kRegisterSubmitButton,
                                            p::kRegisterBackButton,
                                            p::kLoginSubmitButton,
                                            p::kForgotPasswordButton,
                                            p::kLoginBackButton,
                                            p::kResetSubmitButton,
                                            p::kResetBackButton,
                                            p::kRewardCloseButton,
                                            p::kInAppRewardCloseButton,
                                            p::kShopButton,
                                            p::kVideoButton,
                                            p::kPackButtons[0],
                                            p::kPackButtons[1],
                                            p::kPackButtons[2],
                                            p::kPackButtons[3],
                                            p::kShopCloseButton,
                                            p::kSoundButton,
                                            p::kVibrationButton,
                                            p::kNoInternetQuitButton};
  for (const char* path : buttons) {
    // Adds the path to each failure inside the loop body, so the checks below need no message of
    // their own.
    SCOPED_TRACE(path);
    ASSERT_NE(widget<platform::Button>(path), nullptr);
    // Searched from the button, not from the scene: "Label" is relative, so LobbyPanel/BackButton
    // leads to LobbyPanel/BackButton/Label.
    auto* caption = at(path)->find(p::kCaption);
    ASSERT_NE(caption, nullptr);
    EXPECT_FALSE(caption->get_component<platform::Label>()->text().empty());
  }
  const std::vector<const char*> labels = {
      p::kNameMain,           p::kChipsMain,          p::kPlayerCountMain, p::kTableCountMain,
      p::kMinBootText,        p::kNameProfile,        p::kChipsProfile,    p::kGenderAgeProfile,
      p::kHandsPlayedProfile, p::kHandsWonProfile,    p::kWinningProfile,  p::kMessageProfile,
      p::kNameCard,           p::kChipsCard,          p::kGenderCard,      p::kAgeCard,
      p::kWinningCard,        p::kMessageReg,         p::kMessageLogin,    p::kMessageResetPass,
      p::kRewardMessage,      p::kInAppRewardMessage, p::kErrorDialogText};
  for (const char* path : labels) EXPECT_NE(widget<platform::Label>(path), nullptr) << path;
  const std::vector<const char*> inputs = {
      p::kUsernameEditInput, p::kAgeEditInput,  p::kEmailRegInput,    p::kPasswordRegInput,
      p::kUsernameRegInput,  p::kEmailLogInput, p::kPasswordLogInput, p::kEmailForgetInput};
  for (const char* path : inputs) EXPECT_NE(widget<platform::InputField>(path), nullptr) << path;
  for (const char* path :
       {p::kMaleToggle, p::kFemaleToggle, p::kShowPasswordRegToggle, p::kShowPasswordLogToggle})
    EXPECT_NE(widget<platform::Toggle>(path), nullptr) << path;
  for (const char* path : {p::kAvatarMain, p::kAvatarProfile, p::kAvatarCard})
    EXPECT_NE(widget<platform::Image>(path), nullptr) << path;
  for (const char* panel :
       {p::kStartPanel, p::kLobbyPanel, p::kPlayNowPanel, p::kPlayerProfilePanel,
        p::kEditProfilePanel, p::kLeaderBoardPanel, p::kFaqPanel, p::kRegisterPanel, p::kLoginPanel,
        p::kResetPasswordPanel}) {
    auto* title = at(panel)->find(p::kTitle);
    ASSERT_NE(title, nullptr) << panel;
    EXPECT_FALSE(title->get_component<platform::Label>()->text().empty()) << panel;
  }
  GameObject* questions = at(p::kFaqQuestions);
  // Guards the child(0) access on the next line.
  ASSERT_GT(questions->child_count(), 0u);
  EXPECT_NE(questions->child(0)->find(p::kFaqAnswer)->get_component<platform::Label>(), nullptr);
  EXPECT_NE(widget<platform::Label>(p::kNoInternetMessage), nullptr);
  EXPECT_NE(widget<platform::Slider>(p::kMinBootSlider), nullptr);
  EXPECT_NE(widget<platform::Dropdown>(p::kMaxPlayerDropdown), nullptr);
  // Both password fields must start with the password content type, before anyone touches the
  // toggles beside them.
  EXPECT_EQ(widget<platform::InputField>(p::kPasswordRegInput)->content_type(),
            platform::InputField::ContentType::password);
  EXPECT_EQ(widget<platform::InputField>(p::kPasswordLogInput)->content_type(),
            platform::InputField::ContentType::password);
}

// Compares pointers, so a field wired to a similar widget on another panel fails. Two null
// pointers would also compare equal; for labels, inputs, toggles and images, the test above rules
// that out by requiring each path to hold its widget.
TEST_F(MenuSceneTree, TheControllerHoldsTheWidgetsOfItsPaths) {
  menu::PokerMenu& c = m();
  auto label = [&](const char* path) { return widget<platform::Label>(path); };
  auto input = [&](const char* path) { return widget<platform::InputField>(path); };
  // These fields refer to plain objects, not components: the panels, and also the containers whose
  // children are list entries, leaderboard rows, stars or avatars.
  const std::vector<std::pair<GameObject*, const char*>> panels = {
      {c.startPanel, p::kStartPanel},
      {c.mainmenuPanel, p::kMainMenuPanel},
      {c.lobbyPanel, p::kLobbyPanel},
      {c.faqPanel, p::kFaqPanel},
      {c.editprofilePanel, p::kEditProfilePanel},
      {c.playerProfilePanel, p::kPlayerProfilePanel},
      {c.profilecardPanel, p::kProfileCardPanel},
      {c.ragesterPanel, p::kRegisterPanel},
      {c.loginPanel, p::kLoginPanel},
      {c.resatepasswordPanel, p::kResetPasswordPanel},
      {c.playnowPanel, p::kPlayNowPanel},
      {c.rewardPanel, p::kRewardPanel},
      {c.inAppRewardPanel, p::kInAppRewardPanel},
      {c.leaderBoardPanel, p::kLeaderBoardPanel},
      {c.leaderBoardFlexPanel, p::kLeaderBoardRows},
      {c.lobbyflexPanel, p::kTableList},
      {c.editFlexPanel, p::kAvatarPicker},
      {c.starsetMain, p::kStarsMain},
      {c.starsetProfile, p::kStarsProfile},
      {c.starsetCard, p::kStarsCard},
      {c.errorDialogPanel, p::kErrorDialog}};
  for (auto& [field, path] : panels) EXPECT_EQ(field, at(path)) << path;
  const std::vector<std::pair<platform::Label*, const char*>> labels = {
      {c.nameMain, p::kNameMain},
      {c.nameCard, p::kNameCard},
      {c.nameprofile, p::kNameProfile},
      {c.chipsMain, p::kChipsMain},
      {c.chipsCard, p::kChipsCard},
      {c.chipsProfile, p::kChipsProfile},
      {c.genderCard, p::kGenderCard},
      {c.ageCard, p::kAgeCard},
      {c.genderAgeProfile, p::kGenderAgeProfile},
      {c.handPlayedProfile, p::kHandsPlayedProfile},
      {c.handsWonProfile, p::kHandsWonProfile},
      {c.winningpersentageCard, p::kWinningCard},
      {c.winningpersentageProfile, p::kWinningProfile},
      {c.playerCountMain, p::kPlayerCountMain},
      {c.tableCountMain, p::kTableCountMain},
      {c.minBootText, p::kMinBootText},
      {c.messageReg, p::kMessageReg},
      {c.messageLogin, p::kMessageLogin},
      {c.messageResetPass, p::kMessageResetPass},
      {c.messageProfile, p::kMessageProfile},
      {c.errorDialogText, p::kErrorDialogText}};
  for (auto& [field, path] : labels) EXPECT_EQ(field, label(path)) << path;
  const std::vector<std::pair<platform::InputField*, const char*>> inputs = {
      {c.emailRegInput, p::kEmailRegInput},         {c.passwordRegInput, p::kPasswordRegInput},
      {c.usernameRegInput, p::kUsernameRegInput},   {c.emailLogInput, p::kEmailLogInput},
      {c.passwordLogInput, p::kPasswordLogInput},   {c.EmailForgetPInput, p::kEmailForgetInput},
      {c.usernameEditInput, p::kUsernameEditInput}, {c.ageEditInput, p::kAgeEditInput}};
  for (auto& [field, path] : inputs) EXPECT_EQ(field, input(path)) << path;
  EXPECT_EQ(c.avatarMain, widget<platform::Image>(p::kAvatarMain));
  EXPECT_EQ(c.avatarCard, widget<platform::Image>(p::kAvatarCard));
  EXPECT_EQ(c.avatarProfile, widget<platform::Image>(p::kAvatarProfile));
  EXPECT_EQ(c.maleToggEdit, widget<platform::Toggle>(p::kMaleToggle));
  EXPECT_EQ(c.femaleToggEdit, widget<platform::Toggle>(p::kFemaleToggle));
  EXPECT_EQ(c.minBootSlider, widget<platform::Slider>(p::kMinBootSlider));
  EXPECT_EQ(c.maxPlayerDropdown, widget<platform::Dropdown>(p::kMaxPlayerDropdown));
}

TEST_F(MenuSceneTree, ListsRowsAndPickersHaveTheirEntries) {
  GameObject* list = at(p::kTableList);
  // An ASSERT, because the loop indexes children up to this count.
  ASSERT_EQ(list->child_count(), static_cast<size_t>(kTableListEntries));
  EXPECT_GE(kTableListEntries, 20);
  for (int i = 0; i < kTableListEntries; ++i) {
    // No entry has been renamed to a room yet, so the helper's numbering and the child order must
    // agree for every i.
    GameObject* entry = table_list_entry(*engine.scene(), i);
    ASSERT_EQ(entry, list->child(i));
    // Reads the entry's own flag. The lobby panel is hidden at the start, so asking for visibility
    // in the hierarchy would give false even for an entry left switched on.
    EXPECT_FALSE(entry->active_self());
    EXPECT_NE(entry->get_component<platform::Button>(), nullptr);
    for (const char* column : {p::kEntryName, p::kEntryPlayers, p::kEntryBoot})
      EXPECT_NE(entry->find(column)->get_component<platform::Label>(), nullptr);
    // Column k is child k, its label the column's first child.
    EXPECT_EQ(entry->child(1)->child(0), entry->find(p::kEntryPlayers));
  }
  for (const char* row : {p::kStarsMain, p::kStarsProfile, p::kStarsCard}) {
    ASSERT_EQ(at(row)->child_count(), static_cast<size_t>(kStarsPerRow)) << row;
    for (int i = 0; i < kStarsPerRow; ++i)
      EXPECT_NE(at(row)->child(i)->get_component<platform::Toggle>(), nullptr);
  }
  GameObject* picker = at(p::kAvatarPicker);
  ASSERT_EQ(picker->child_count(), static_cast<size_t>(kAvatarCount));
  // Picker, picture list and avatar numbers share one index. For i = 3 the child is named "3", its
  // image shows avatar_picture_name(3), and avatars[3] carries the same name; reordering one of
  // them alone breaks the match.
  ASSERT_EQ(m().avatars.size(), static_cast<size_t>(kAvatarCount));
  for (int i = 0; i < kAvatarCount; ++i) {
    EXPECT_EQ(picker->child(i)->name(), std::to_string(i));
    EXPECT_NE(picker->child(i)->get_component<platform::Toggle>(), nullptr);
    EXPECT_EQ(picker->child(i)->get_component<platform::Image>()->picture()->name,
              avatar_picture_name(i));
    EXPECT_EQ(m().avatars[i]->name, avatar_picture_name(i));
  }
  GameObject* rows = at(p::kLeaderBoardRows);
  ASSERT_EQ(rows->child_count(), static_cast<size_t>(kLeaderboardRows));
  EXPECT_NE(rows->child(0)->find(p::kRowName)->get_component<platform::Label>(), nullptr);
  // Columns are reachable by position as well as by name: child 1 of a row is "Rate", and its
  // first child is the "Text" label that "Rate/Text" finds.
  EXPECT_EQ(rows->child(0)->child(1)->child(0), rows->child(0)->find(p::kRowRate));
  const auto* slider = m().minBootSlider;
  // The slider counts the boot in hundreds, so 1 to 10 stands for 100 to 1000, and whole numbers
  // rule out values in between. The limits are written out here, so changing the header's
  // constants means changing this test.
  EXPECT_EQ(slider->min_value(), 1);
  EXPECT_EQ(slider->max_value(), 10);
  EXPECT_TRUE(slider->whole_numbers());
  // The order is part of the check: option 0 is "4" and option 2 is "8".
  EXPECT_EQ(m().maxPlayerDropdown->options(), (std::vector<std::string>{"4", "6", "8"}));
}

TEST_F(MenuSceneTree, OpensOnTheStartPanelAlone) {
  // Collects names instead of counting, so a failure tells which panels were open.
  std::vector<std::string> shown_panels;
  for (size_t i = 0; i < engine.scene()->root().child_count(); ++i) {
    GameObject* o = engine.scene()->root().child(i);
    // Every top-level object except these three counts as a panel. A new active helper object at
    // the top level has to be added here, or the test takes it for an open screen.
    const bool panel = o->name() != p::kController && o->name() != p::kSoundManager &&
                       o->name() != p::kButtonOnClick;
    if (panel && o->active_self()) shown_panels.push_back(o->name());
  }
  EXPECT_EQ(shown_panels, std::vector<std::string>{p::kStartPanel});
}

TEST_F(MenuSceneTree, NavigationButtonsShowAndHideTheirPanels) {
  struct Hop {
    const char* open;
    const char* panel;
    const char* close;
  };
  // Puts the main menu up by hand, without a login, because the six opening buttons below are its
  // children.
  at(p::kStartPanel)->set_active(false);
  at(p::kMainMenuPanel)->set_active(true);
  const Hop hops[] = {
      {p::kLobbyButton, p::kLobbyPanel, p::kLobbyBackButton},
      {p::kPlayNowButton, p::kPlayNowPanel, p::kPlayNowBackButton},
      {p::kProfileButton, p::kPlayerProfilePanel, p::kProfileBackButton},
      {p::kProfileCardButton, p::kProfileCardPanel, p::kProfileCardCloseButton},
      {p::kLeaderBoardButton, p::kLeaderBoardPanel, p::kLeaderBoardBackButton},
      {p::kFaqButton, p::kFaqPanel, p::kFaqBackButton},
  };
  // Each hop closes its panel before the next one opens, so the hops do not depend on their order.
  for (const Hop& h : hops) {
    SCOPED_TRACE(h.open);
    press(h.open);
    EXPECT_TRUE(shown(h.panel));
    press(h.close);
    EXPECT_FALSE(shown(h.panel));
  }
  // Editing is reached through the profile, so its back button must uncover the profile and not
  // the main menu.
  press(p::kProfileButton);
  press(p::kEditProfileButton);
  EXPECT_TRUE(shown(p::kEditProfilePanel));
  press(p::kEditBackButton);
  EXPECT_FALSE(shown(p::kEditProfilePanel));
  EXPECT_TRUE(shown(p::kPlayerProfilePanel));

  // The reward panels are switched on directly here; only their close buttons are under test.
  for (const char* reward : {p::kRewardPanel, p::kInAppRewardPanel}) {
    at(reward)->set_active(true);
    // Wrapped in std::string to compare the characters; two const char* would be compared by
    // address.
    press(std::string(reward) == p::kRewardPanel ? p::kRewardCloseButton
                                                 : p::kInAppRewardCloseButton);
    EXPECT_FALSE(shown(reward));
  }

  // The forms go back to the start panel they were opened from.
  at(p::kMainMenuPanel)->set_active(false);
  at(p::kStartPanel)->set_active(true);
  press(p::kStartLoginButton);
  EXPECT_TRUE(shown(p::kLoginPanel));
  EXPECT_FALSE(shown(p::kStartPanel));
  // The reset form is opened from the login form, one level deeper. Its back button must close it,
  // and the login form's own back button must then bring up the start panel.
  press(p::kForgotPasswordButton);
  EXPECT_TRUE(shown(p::kResetPasswordPanel));
  press(p::kResetBackButton);
  EXPECT_FALSE(shown(p::kResetPasswordPanel));
  press(p::kLoginBackButton);
  EXPECT_FALSE(shown(p::kLoginPanel));
  EXPECT_TRUE(shown(p::kStartPanel));
  press(p::kStartRegisterButton);
  EXPECT_TRUE(shown(p::kRegisterPanel));
  press(p::kRegisterBackButton);
  EXPECT_FALSE(shown(p::kRegisterPanel));
  EXPECT_TRUE(shown(p::kStartPanel));
}

}  // namespace
}  // namespace scenes

namespace scenes {
namespace {

// An empty table list or leaderboard says so instead of showing bare headings.
TEST_F(MenuSceneTree, AnEmptyListShowsANoteThatGoesWithItsFirstEntry) {
  struct Case {
    const char* panel;
    GameObject* list;
  };
  // Pairs each panel with the list object held by the controller, so the note is tested against
  // the same list the controller refers to.
  for (const Case& c : {Case{p::kLobbyPanel, m().lobbyflexPanel},
                        Case{p::kLeaderBoardPanel, m().leaderBoardFlexPanel}}) {
    at(c.panel)->set_active(true);
    // A step runs after each change and before the note is read, so that the scene's components
    // get their turn to update it.
    engine.step();
    const std::string path = std::string(c.panel) + "/" + p::kEmptyNote;
    auto* note = engine.scene()->find(path)->get_component<platform::Label>();
    // The note is judged by its text, not by whether its object is active: it stays in place and
    // goes blank.
    EXPECT_NE(note->text(), "") << c.panel;
    // The entries exist as children from the start, so an empty list means one with no active
    // child. Switching on entry 0 is enough to clear the note, even with no room or player filled
    // in.
    c.list->child(0)->set_active(true);
    engine.step();
    EXPECT_EQ(note->text(), "") << c.panel;
  }
}

}  // namespace
}  // namespace scenes
