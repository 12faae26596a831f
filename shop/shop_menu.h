// What the chip shop and the rewarded video touch of the menu controller:
// the profile refresh and the two reward panels. PokerMenu derives from it
// (beside account::MenuView); its setAllDetail serves both.
#pragma once

namespace platform {
class GameObject;
}

namespace shop {

class ShopMenu {
 public:
  virtual ~ShopMenu() = default;
  // Rewrites the whole profile display from the local profile store.
  virtual void setAllDetail() = 0;

  platform::GameObject* rewardPanel = nullptr;  // notice after a rewarded video
  platform::GameObject* inAppRewardPanel =
      nullptr;  // notice after a purchase; child 1, child 2: the reward label
};

}  // namespace shop
