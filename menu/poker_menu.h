// PokerMenu: the controller of the menu scene. It starts the client (scene
// synchronisation, the first connection, the player name), shows the stored
// profile in its three places, runs the account forms, and finds or makes a
// table: the lobby counts and list, play now, and the room notifications.
//
// The scene sets every widget reference; a reference left empty is skipped.
// One concern per file: poker_menu.cpp (start-up, profile, error text,
// sign-out), account_forms.cpp (the four forms), table_finder.cpp (rooms).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account/menu_view.h"
#include "platform/device.h"
#include "platform/net/client.h"
#include "platform/object.h"
#include "shop/shop_menu.h"

namespace platform {
class Dropdown;
class Image;
class InputField;
class Slider;
class Toggle;
}  // namespace platform

namespace account {
class WebApisData;
}

namespace menu {

class PokerMenu : public platform::Behaviour,
                  public account::MenuView,
                  public shop::ShopMenu,
                  public platform::net::NetCallbacks {
 public:
  static constexpr std::string_view SceneNameMenu = "Menu";   // scene number 0
  static constexpr std::string_view SceneNameGame = "Table";  // loaded by a room's creator
  static constexpr std::string_view kGameVersion = "0.9";     // rooms of other versions are unseen
  static constexpr double kErrorSeconds = 4;                  // how long an error text shows
  static constexpr int kBootStep = 100;                       // chips per slider step
  static constexpr int kFirstRoomNumber = 1000;               // "Poker Table 1000" ...
  static constexpr int kLastRoomNumber = 9998;                // ... "Poker Table 9998"

  // --- error state ---
  // The last error text of a room operation; empty: none.
  const std::string& ErrorDialog() const { return errorDialog; }
  double timeToClearDialog = 0;  // game-clock seconds at which the error text expires

  // --- pictures ---
  std::vector<platform::Picture> avatars;  // by stored avatar number, from 0

  // --- panels (startPanel ... leaderBoardPanel; the others are in MenuView and,
  // rewardPanel and inAppRewardPanel, in ShopMenu) ---
  platform::GameObject* startPanel = nullptr;
  platform::GameObject* lobbyPanel = nullptr;
  platform::GameObject* faqPanel = nullptr;
  platform::GameObject* playerProfilePanel = nullptr;
  platform::GameObject* profilecardPanel = nullptr;
  platform::GameObject* resatepasswordPanel = nullptr;
  platform::GameObject* playnowPanel = nullptr;
  platform::GameObject* leaderBoardPanel = nullptr;

  // --- form widgets (messageReg, messageLogin, messageResetPass are in MenuView) ---
  platform::InputField* emailRegInput = nullptr;
  platform::InputField* passwordRegInput = nullptr;
  platform::InputField* usernameRegInput = nullptr;
  platform::InputField* emailLogInput = nullptr;
  platform::InputField* passwordLogInput = nullptr;
  platform::InputField* EmailForgetPInput = nullptr;
  platform::InputField* usernameEditInput = nullptr;
  platform::InputField* ageEditInput = nullptr;
  platform::Toggle* maleToggEdit = nullptr;    // exclusive pair with femaleToggEdit
  platform::Toggle* femaleToggEdit = nullptr;  //
  platform::GameObject* editFlexPanel =
      nullptr;  // avatar picker: children "0", "1", ... with toggles
  platform::Label* messageProfile = nullptr;

  // --- profile display: main menu, profile card, player profile ---
  platform::Label* nameMain = nullptr;
  platform::Label* nameCard = nullptr;
  platform::Label* nameprofile = nullptr;
  platform::Image* avatarMain = nullptr;
  platform::Image* avatarCard = nullptr;
  platform::Image* avatarProfile = nullptr;
  platform::Label* chipsMain = nullptr;
  platform::Label* chipsCard = nullptr;
  platform::Label* chipsProfile = nullptr;
  platform::GameObject* starsetMain = nullptr;  // star rows: children with one toggle each
  platform::GameObject* starsetCard = nullptr;
  platform::GameObject* starsetProfile = nullptr;
  platform::Label* genderCard = nullptr;
  platform::Label* ageCard = nullptr;
  platform::Label* genderAgeProfile = nullptr;  // "<gender>, <age>"
  platform::Label* handPlayedProfile = nullptr;
  platform::Label* handsWonProfile = nullptr;
  platform::Label* winningpersentageCard = nullptr;
  platform::Label* winningpersentageProfile = nullptr;

  // --- lobby widgets ---
  platform::Label* playerCountMain = nullptr;
  platform::Label* tableCountMain = nullptr;
  platform::GameObject* lobbyflexPanel =
      nullptr;                                // table list entries, each a button and 3 columns
  platform::Slider* minBootSlider = nullptr;  // 1 to 10 in whole steps
  platform::Label* minBootText = nullptr;
  platform::Dropdown* maxPlayerDropdown = nullptr;  // 0: 4 seats, 1: 6, 2: 8

  // The error text's message line and its box (shown while a text is due).
  platform::GameObject* errorDialogPanel = nullptr;
  platform::Label* errorDialogText = nullptr;

  // --- profile display ---
  void setAllDetail() override;
  void setName();
  void setAvatar();
  void setChips();
  void setStar();
  void setGender();
  void setAge();
  void SetOnUpdateDetailField();
  void SetStatastics();

  void OnLogout();

  // --- the rewarded video's events (attached in the scene) ---
  void OnAdSuccess();  // 1000 chips
  void OnAdFail();     // logs only

  // --- account forms ---
  void OnRegPanelbutton();
  void OnLoginPanelButton();
  void OnLoginButton();
  void OnRegstrionButton();
  void OnForgetPasswordButton();
  void OnEditProfileButton();
  void OnShowPasswordReg(platform::Toggle& toggle);
  void OnShowPasswordLogin(platform::Toggle& toggle);

  // --- table finder ---
  void TableAndPlayerCount();
  void OnPlayNowPanel();
  void OnMinBootSliderChange();
  void OnRoomJoinFromPlaynow();
  void OnRoomJoinFromList(platform::GameObject& entry);

  // --- room notifications (only while the menu scene is loaded) ---
  void on_connected_to_master() override;
  void on_created_room() override;
  void on_joined_room() override;
  void on_create_room_failed(int32_t code, const std::string& text) override;
  void on_join_room_failed(int32_t code, const std::string& text) override;
  void on_disconnected(const std::string& cause) override;
  void on_connection_failed(const std::string& cause, const std::string& address) override;

  // --- lifecycle ---
  void on_created() override;
  void on_first_frame() override;
  void on_fixed_step() override;
  const platform::MethodTable& methods() const override;
  std::string_view class_name() const override { return "PokerMenu"; }

  // The seat limit of a drop-down choice (0 for a choice that is not one).
  static int seat_limit(int choice);
  // The slider label for a slider value: "Minimum boot : 300/1000".
  static std::string boot_label(float value);

 private:
  void SetErrorDialog(std::string text);
  void ClearDueErrorDialog();
  account::WebApisData* api() const;
  platform::net::NetClient* net() const { return platform::net::NetClient::of(engine()); }
  void refuse(platform::Label* message_line);

  std::string errorDialog;  // read through ErrorDialog()
};

// The text of a room property as the lobby shows it and play now compares it
// ("300" for the number 300 and for the text "300"; empty when absent).
std::string property_text(const platform::net::Value* value);

// What a label may show of a text from a peer: at most max_chars characters
// (a cut never splits a UTF-8 sequence, and is marked with "..."), escaped
// for the rich-text labels.
std::string shown_text(std::string_view text, size_t max_chars);

}  // namespace menu
