/*
 * Adds a grant to the stored chips and, for a finished video, does so before the display is
 * refreshed, so that the menu shows the new balance, and sends the change to the account service
 * last.
 */
#include "shop/rewards.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "account/profile.h"
#include "account/web_apis_data.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "shop/shop_menu.h"

namespace shop {

int add_chips(platform::Engine& engine, int chips) {
  account::Profile profile(engine.prefs());
  // Summed in 64 bits so it cannot overflow before the clamp: 2147483000 + 1000 is held at
  // 2147483647.
  const int64_t sum = int64_t{profile.chips()} + chips;
  const auto held = static_cast<int32_t>(std::clamp<int64_t>(
      sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  profile.set_chips(held);
  return held;
}

void OnAdSuccess(platform::Engine& engine, ShopMenu& menu) {
  if (menu.rewardPanel) menu.rewardPanel->set_active(true);
  platform::log_debug("Success + Get 1000 Chips");
  add_chips(engine, kVideoRewardChips);
  menu.setAllDetail();
  if (account::WebApisData* api = account::WebApisData::_ins(engine).get()) {
    api->CallUpdateChipsAPI(kVideoRewardChips);
  } else {
    platform::log_error("rewarded video: no account client; +{} not sent", kVideoRewardChips);
  }
}

void OnAdFail() {
  platform::log_debug("Fail to load");
}

}  // namespace shop
