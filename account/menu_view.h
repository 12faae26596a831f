// What the account client touches of the menu controller: the profile
// refresh and the named labels and panels. PokerMenu derives from it; scenes
// set the widget references. Any of them may be empty (the table scene has no menu).
#pragma once

namespace platform {
class GameObject;
class Label;
}  // namespace platform

namespace account {

class MenuView {
 public:
  virtual ~MenuView() = default;
  // Rewrites the whole profile display from the local profile store.
  virtual void setAllDetail() = 0;

  platform::Label* messageReg = nullptr;
  platform::Label* messageLogin = nullptr;
  platform::Label* messageResetPass = nullptr;
  platform::GameObject* ragesterPanel = nullptr;
  platform::GameObject* loginPanel = nullptr;
  platform::GameObject* mainmenuPanel = nullptr;
  platform::GameObject* editprofilePanel = nullptr;
  platform::GameObject* leaderBoardFlexPanel = nullptr;
};

}  // namespace account
