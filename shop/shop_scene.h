// The menu scene's shop objects: the shop panel (four pack buttons with their
// chips and store prices, the sandbox label), the rewarded-video button, and
// the two reward panels. The menu scene's builder calls add_shop_objects with
// its canvas, the menu controller's object and the controller itself.
#pragma once

#include <functional>

#include "shop/purchaserr.h"
#include "shop/rewarded_ads_button.h"
#include "shop/shop_menu.h"
#include "shop/shop_panel.h"

namespace shop {

struct ShopObjects {
  Purchaserr* purchaserr = nullptr;  // on the menu controller's object
  platform::GameObject* shopPanel = nullptr;
  platform::Button* shopButton = nullptr;  // opens the shop panel
  platform::Button* packButtons[4] = {};
  RewardedAdsButton* videoButton = nullptr;
};

// Adds Purchaserr to menu_object, builds the objects under canvas and sets
// the menu's two reward panels. on_ad_success and on_ad_fail are attached to
// the video button's events (PokerMenu.OnAdSuccess and OnAdFail).
ShopObjects add_shop_objects(platform::GameObject& canvas, platform::GameObject& menu_object,
                             ShopMenu& menu, std::function<void()> on_ad_success,
                             std::function<void()> on_ad_fail);

}  // namespace shop
