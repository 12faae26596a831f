// The menu scene's shop objects: the shop panel (four pack buttons with their
// chips and store prices, the sandbox label, a close button), the button that
// opens it and the rewarded-video button. The menu scene's builder calls
// add_shop_objects; the reward panels are the menu's own.
#pragma once

#include <functional>

#include "shop/purchaserr.h"
#include "shop/rewarded_ads_button.h"
#include "shop/shop_panel.h"

namespace shop {

// Object names, under the parents given to add_shop_objects.
inline constexpr const char* kShopPanel = "ShopPanel";        // under panels
inline constexpr const char* kSandboxLabel = "SandboxLabel";  // in the shop panel
inline constexpr const char* kPackButtons[] = {"Pack0", "Pack1", "Pack2", "Pack3"};  // likewise
inline constexpr const char* kPackPrice = "Price";                  // in a pack button
inline constexpr const char* kShopClose = "CloseButton";            // in the shop panel
inline constexpr const char* kShopButton = "ShopButton";            // under buttons
inline constexpr const char* kVideoButton = "RewardedVideoButton";  // under buttons
inline constexpr const char* kCaption = "Label";                    // a button's caption

struct ShopObjects {
  Purchaserr* purchaserr = nullptr;  // on the menu controller's object
  platform::GameObject* shopPanel = nullptr;
  RewardedAdsButton* videoButton = nullptr;
};

// Adds Purchaserr to menu_object, the shop panel under `panels` and the shop
// and video buttons under `buttons`. on_ad_success and on_ad_fail are
// attached to the video button's events (PokerMenu.OnAdSuccess and OnAdFail).
ShopObjects add_shop_objects(platform::GameObject& panels, platform::GameObject& buttons,
                             platform::GameObject& menu_object, std::function<void()> on_ad_success,
                             std::function<void()> on_ad_fail);

}  // namespace shop
