// The menu scene "Menu" (build number 0): the controller object with
// PokerMenu and WebApisData, and one top-level panel per screen, in drawing
// order (later panels draw over earlier ones). Every widget a person can
// press or read has its object path here, for tests, bots and the layout.
//
// Buttons carry a child "Label" with their caption. Star rows hold
// kStarsPerRow children "Star0".. with a toggle each; the avatar picker holds
// children "0".."7" with a toggle and the avatar's picture; the table list
// holds kTableListEntries entries (each renamed to its room's name while it
// shows one) with a button and the columns "Name", "Players" and "Boot", each
// with a "Text" label; the leaderboard holds kLeaderboardRows rows with the
// columns "Name" and "Rate".
#pragma once

#include <string>

#include "platform/engine.h"

namespace menu {
class PokerMenu;
}

namespace scenes {

inline constexpr const char* kMenuScene = "Menu";
inline constexpr int kStarsPerRow = 5;
inline constexpr int kTableListEntries = 20;
inline constexpr int kLeaderboardRows = 10;
inline constexpr float kMinBootSteps = 1;   // slider value: boot in hundreds
inline constexpr float kMaxBootSteps = 10;  //

namespace menu_paths {
// The controller: PokerMenu and WebApisData.
inline constexpr const char* kController = "PokerMenu";

inline constexpr const char* kStartPanel = "StartPanel";
inline constexpr const char* kStartRegisterButton = "StartPanel/RegisterButton";
inline constexpr const char* kStartLoginButton = "StartPanel/LoginButton";

inline constexpr const char* kMainMenuPanel = "MainMenuPanel";
inline constexpr const char* kNameMain = "MainMenuPanel/Name";
inline constexpr const char* kAvatarMain = "MainMenuPanel/Avatar";
inline constexpr const char* kChipsMain = "MainMenuPanel/Chips";
inline constexpr const char* kStarsMain = "MainMenuPanel/Stars";
inline constexpr const char* kPlayerCountMain = "MainMenuPanel/PlayerCount";
inline constexpr const char* kTableCountMain = "MainMenuPanel/TableCount";
inline constexpr const char* kPlayNowButton = "MainMenuPanel/PlayNowButton";
inline constexpr const char* kLobbyButton = "MainMenuPanel/LobbyButton";
inline constexpr const char* kProfileButton = "MainMenuPanel/ProfileButton";
inline constexpr const char* kProfileCardButton = "MainMenuPanel/ProfileCardButton";
inline constexpr const char* kLeaderBoardButton = "MainMenuPanel/LeaderBoardButton";
inline constexpr const char* kFaqButton = "MainMenuPanel/FaqButton";
inline constexpr const char* kLogoutButton = "MainMenuPanel/LogoutButton";

inline constexpr const char* kLobbyPanel = "LobbyPanel";
inline constexpr const char* kTableList = "LobbyPanel/TableList";
inline constexpr const char* kLobbyBackButton = "LobbyPanel/BackButton";

inline constexpr const char* kPlayNowPanel = "PlayNowPanel";
inline constexpr const char* kMinBootSlider = "PlayNowPanel/MinBootSlider";
inline constexpr const char* kMinBootText = "PlayNowPanel/MinBootText";
inline constexpr const char* kMaxPlayerDropdown = "PlayNowPanel/MaxPlayerDropdown";
inline constexpr const char* kPlayButton = "PlayNowPanel/PlayButton";
inline constexpr const char* kPlayNowBackButton = "PlayNowPanel/BackButton";

inline constexpr const char* kPlayerProfilePanel = "PlayerProfilePanel";
inline constexpr const char* kNameProfile = "PlayerProfilePanel/Name";
inline constexpr const char* kAvatarProfile = "PlayerProfilePanel/Avatar";
inline constexpr const char* kChipsProfile = "PlayerProfilePanel/Chips";
inline constexpr const char* kStarsProfile = "PlayerProfilePanel/Stars";
inline constexpr const char* kGenderAgeProfile = "PlayerProfilePanel/GenderAge";
inline constexpr const char* kHandsPlayedProfile = "PlayerProfilePanel/HandsPlayed";
inline constexpr const char* kHandsWonProfile = "PlayerProfilePanel/HandsWon";
inline constexpr const char* kWinningProfile = "PlayerProfilePanel/WinningPercentage";
inline constexpr const char* kEditProfileButton = "PlayerProfilePanel/EditProfileButton";
inline constexpr const char* kProfileBackButton = "PlayerProfilePanel/BackButton";

inline constexpr const char* kEditProfilePanel = "EditProfilePanel";
inline constexpr const char* kUsernameEditInput = "EditProfilePanel/UsernameInput";
inline constexpr const char* kAgeEditInput = "EditProfilePanel/AgeInput";
inline constexpr const char* kGenderToggles = "EditProfilePanel/Gender";
inline constexpr const char* kMaleToggle = "EditProfilePanel/Gender/Male";
inline constexpr const char* kFemaleToggle = "EditProfilePanel/Gender/Female";
inline constexpr const char* kAvatarPicker = "EditProfilePanel/AvatarPicker";
inline constexpr const char* kMessageProfile = "EditProfilePanel/Message";
inline constexpr const char* kEditSaveButton = "EditProfilePanel/SaveButton";
inline constexpr const char* kEditBackButton = "EditProfilePanel/BackButton";

inline constexpr const char* kProfileCardPanel = "ProfileCardPanel";
inline constexpr const char* kNameCard = "ProfileCardPanel/Name";
inline constexpr const char* kAvatarCard = "ProfileCardPanel/Avatar";
inline constexpr const char* kChipsCard = "ProfileCardPanel/Chips";
inline constexpr const char* kStarsCard = "ProfileCardPanel/Stars";
inline constexpr const char* kGenderCard = "ProfileCardPanel/Gender";
inline constexpr const char* kAgeCard = "ProfileCardPanel/Age";
inline constexpr const char* kWinningCard = "ProfileCardPanel/WinningPercentage";
inline constexpr const char* kProfileCardCloseButton = "ProfileCardPanel/CloseButton";

// A list panel's note while the list is empty (child of the panel).
inline constexpr const char* kEmptyNote = "EmptyNote";
inline constexpr const char* kLeaderBoardPanel = "LeaderBoardPanel";
inline constexpr const char* kLeaderBoardRows = "LeaderBoardPanel/Rows";
inline constexpr const char* kLeaderBoardBackButton = "LeaderBoardPanel/BackButton";

inline constexpr const char* kFaqPanel = "FaqPanel";
inline constexpr const char* kFaqQuestions = "FaqPanel/Questions";
inline constexpr const char* kFaqBackButton = "FaqPanel/BackButton";

inline constexpr const char* kRegisterPanel = "RegisterPanel";
inline constexpr const char* kEmailRegInput = "RegisterPanel/EmailInput";
inline constexpr const char* kPasswordRegInput = "RegisterPanel/PasswordInput";
inline constexpr const char* kUsernameRegInput = "RegisterPanel/UsernameInput";
inline constexpr const char* kShowPasswordRegToggle = "RegisterPanel/ShowPasswordToggle";
inline constexpr const char* kMessageReg = "RegisterPanel/Message";
inline constexpr const char* kRegisterSubmitButton = "RegisterPanel/SubmitButton";
inline constexpr const char* kRegisterBackButton = "RegisterPanel/BackButton";

inline constexpr const char* kLoginPanel = "LoginPanel";
inline constexpr const char* kEmailLogInput = "LoginPanel/EmailInput";
inline constexpr const char* kPasswordLogInput = "LoginPanel/PasswordInput";
inline constexpr const char* kShowPasswordLogToggle = "LoginPanel/ShowPasswordToggle";
inline constexpr const char* kMessageLogin = "LoginPanel/Message";
inline constexpr const char* kLoginSubmitButton = "LoginPanel/SubmitButton";
inline constexpr const char* kForgotPasswordButton = "LoginPanel/ForgotPasswordButton";
inline constexpr const char* kLoginBackButton = "LoginPanel/BackButton";

inline constexpr const char* kResetPasswordPanel = "ResetPasswordPanel";
inline constexpr const char* kEmailForgetInput = "ResetPasswordPanel/EmailInput";
inline constexpr const char* kMessageResetPass = "ResetPasswordPanel/Message";
inline constexpr const char* kResetSubmitButton = "ResetPasswordPanel/SubmitButton";
inline constexpr const char* kResetBackButton = "ResetPasswordPanel/BackButton";

inline constexpr const char* kRewardPanel = "RewardPanel";
inline constexpr const char* kRewardMessage = "RewardPanel/Message";
inline constexpr const char* kRewardCloseButton = "RewardPanel/CloseButton";
inline constexpr const char* kInAppRewardPanel = "InAppRewardPanel";
// The purchase's reward label: child 2 of the panel's child 1.
inline constexpr const char* kInAppRewardMessage = "InAppRewardPanel/Frame/Message";
inline constexpr const char* kInAppRewardCloseButton = "InAppRewardPanel/CloseButton";

// The shop and the rewarded video (objects of shop/shop_scene.h).
inline constexpr const char* kShopButton = "MainMenuPanel/ShopButton";
inline constexpr const char* kVideoButton = "MainMenuPanel/RewardedVideoButton";
inline constexpr const char* kShopPanel = "ShopPanel";
inline constexpr const char* kShopSandboxLabel = "ShopPanel/SandboxLabel";
inline constexpr const char* kPackButtons[] = {"ShopPanel/Pack0", "ShopPanel/Pack1",
                                               "ShopPanel/Pack2", "ShopPanel/Pack3"};
inline constexpr const char* kPackPrice = "Price";  // in a pack button
inline constexpr const char* kShopCloseButton = "ShopPanel/CloseButton";

// Sound and vibration: the manager, its two switches, the click cue.
inline constexpr const char* kSoundManager = "SoundVibrationManager";
inline constexpr const char* kSoundButton = "MainMenuPanel/SoundButton";
inline constexpr const char* kVibrationButton = "MainMenuPanel/VibrationButton";
inline constexpr const char* kButtonOnClick = "ButtonOnCliCk";

// The error text of a room operation: shown while it is due.
inline constexpr const char* kErrorDialog = "ErrorDialog";
inline constexpr const char* kErrorDialogText = "ErrorDialog/Text";

inline constexpr const char* kNoInternetPanel = "NoInternetPanel";
inline constexpr const char* kNoInternetMessage = "NoInternetPanel/Message";
inline constexpr const char* kNoInternetQuitButton = "NoInternetPanel/QuitButton";

// Children of a table list entry and of a leaderboard row, each holding a "Text" label.
inline constexpr const char* kEntryName = "Name/Text";
inline constexpr const char* kEntryPlayers = "Players/Text";
inline constexpr const char* kEntryBoot = "Boot/Text";
inline constexpr const char* kRowName = "Name/Text";
inline constexpr const char* kRowRate = "Rate/Text";
// The caption of a button or toggle: "<path>/Label".
inline constexpr const char* kCaption = "Label";
// A panel's heading: "<panel>/Title" (start, lobby, play now, profile, edit
// profile, leaderboard, questions, register, login, forgotten password).
inline constexpr const char* kTitle = "Title";
// The questions: kFaqQuestions children "Q0".., each with these two labels.
inline constexpr const char* kFaqQuestion = "Question";
inline constexpr const char* kFaqAnswer = "Answer";
}  // namespace menu_paths

struct MenuSceneOptions {
  // The account service endpoint (base URL and API path) of the scene's WebApisData.
  std::string api_url;
};

// Builds the menu scene's objects (what the registered builder runs).
void build_menu_scene(platform::Scene& scene, const MenuSceneOptions& options);

// The controller of the loaded menu scene, or nullptr.
menu::PokerMenu* poker_menu(platform::Engine& engine);
// Table list entry i (0 ..), wherever its room's name has put it.
platform::GameObject* table_list_entry(platform::Scene& scene, int i);

}  // namespace scenes
