// RewardedAdsButton: on the rewarded-video button. It starts the advertising
// service, makes the button clickable once a video of its placement is ready,
// shows the video on a click, and turns the result into one of its events:
// finished -> onAdSuccess, skipped or failed -> onAdFail.
#pragma once

#include <string>
#include <string_view>

#include "platform/ads/ads.h"
#include "platform/object.h"
#include "platform/widgets.h"

namespace shop {

// The game's parameterless event: handlers attached in the scene, run in order.
class mEvent : public platform::Event<> {};

// Settings: the game's entries in the advertising service.
std::string ads_game_id();       // POKER_ADS_GAME_ID, a 7-digit decimal text
std::string ads_placement_id();  // POKER_ADS_PLACEMENT

class RewardedAdsButton : public platform::Behaviour, public platform::ads::AdsListener {
 public:
  RewardedAdsButton();

  mEvent onAdAvailable;                  // a video of the placement became ready
  mEvent onAdSuccess;                    // a video was watched to its end
  mEvent onAdFail;                       // a video was skipped or failed
  std::string gameId;                    // the advertising service's id of this game
  platform::Button* myButton = nullptr;  // the button on this object, found at the first frame
  std::string myPlacementId;             // the rewarded-video placement

  void ShowRewardedVideo();

  void on_ads_ready(const std::string& placement_id) override;
  void on_ads_did_start(const std::string& placement_id) override;
  void on_ads_did_error(const std::string& message) override;
  void on_ads_did_finish(const std::string& placement_id,
                         platform::ads::ShowResult result) override;

  void on_first_frame() override;
  void on_destroy() override;
  std::string_view class_name() const override { return "RewardedAdsButton"; }

 private:
  platform::ads::AdsService* ads() const;
};

}  // namespace shop
