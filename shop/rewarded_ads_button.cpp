/*
 * Carries a click to the advertising service and brings the outcome back as an event.
 * on_first_frame finds the button, hooks its click to ShowRewardedVideo and registers as a
 * listener; from then on the service's callbacks drive the object until on_destroy takes it off
 * the list. The service is fetched again through ads() for each use and may be null, so it is
 * tested each time.
 */
#include "shop/rewarded_ads_button.h"

#include <cstdlib>

#include "platform/engine.h"
#include "platform/log.h"

namespace shop {

namespace ads = platform::ads;

namespace {
std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset and gives the fallback.
  return v && *v ? v : fallback;
}
}  // namespace

std::string ads_game_id() {
  return setting("POKER_ADS_GAME_ID", "4142135");
}
std::string ads_placement_id() {
  return setting("POKER_ADS_PLACEMENT", "rewardedVideo");
}

RewardedAdsButton::RewardedAdsButton() : gameId(ads_game_id()), myPlacementId(ads_placement_id()) {}

ads::AdsService* RewardedAdsButton::ads() const {
  return ads::ads_service(engine());
}

void RewardedAdsButton::on_first_frame() {
  myButton = game_object().get_component<platform::Button>();
  if (!myButton) {
    platform::log_error("RewardedAdsButton on '{}' needs a button on its object",
                        game_object().name());
    return;
  }
  ads::AdsService* service = ads();
  myButton->set_interactable(service && service->is_ready(myPlacementId));
  auto self = ref<RewardedAdsButton>();
  myButton->on_click().add_listener([self] {
    if (RewardedAdsButton* b = self.get()) b->ShowRewardedVideo();
  });
  if (!service) {
    platform::log_error("RewardedAdsButton: no advertising service on this device");
    return;
  }
  // Registered before initialize, so that no answer to it can be missed.
  service->add_listener(*this, life_token());
  service->initialize(gameId, true);
}

void RewardedAdsButton::on_destroy() {
  if (ads::AdsService* service = ads()) service->remove_listener(*this);
}

void RewardedAdsButton::ShowRewardedVideo() {
  if (ads::AdsService* service = ads()) service->show(myPlacementId);
}

void RewardedAdsButton::on_ads_ready(const std::string& placement_id) {
  // The service also reports other placements, which must not enable this button.
  if (placement_id != myPlacementId) return;
  if (myButton) myButton->set_interactable(true);
  onAdAvailable.invoke();
}

void RewardedAdsButton::on_ads_did_start(const std::string&) {}
void RewardedAdsButton::on_ads_did_error(const std::string&) {}

void RewardedAdsButton::on_ads_did_finish(const std::string&, ads::ShowResult result) {
  switch (result) {
    case ads::ShowResult::finished:
      return onAdSuccess.invoke();
    case ads::ShowResult::skipped:
      return onAdFail.invoke();
    case ads::ShowResult::failed:
      // Skipped and failed raise the same event; only this warning tells them apart.
      platform::log_warning("Thse ad did not finish due to an error.");
      return onAdFail.invoke();
  }
}

}  // namespace shop
