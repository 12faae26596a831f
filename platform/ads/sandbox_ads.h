// The desktop's advertising service: a sandbox video. A placement is ready a
// moment after initialisation (and again after each video); showing it opens
// a panel (a scene object) with a countdown that the player watches to the end
// or skips. A setting makes every show fail, for tests. Answers run from the
// engine's poll and the panel's fixed step, on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ads/ads.h"

namespace platform {
class GameObject;
}

namespace platform::ads {

struct SandboxAdsSettings {
  std::vector<std::string> placements = {"rewardedVideo"};
  double load_seconds = 1;   // from initialisation, or the end of a video, to ready
  double video_seconds = 5;  // the countdown
  bool force_failure = false;

  // POKER_ADS_SANDBOX=fail forces failures; POKER_ADS_VIDEO_SECONDS sets the countdown;
  // POKER_ADS_PLACEMENT names the placement.
  static SandboxAdsSettings from_environment();
};

class SandboxAds final : public AdsService {
 public:
  // Must not outlive the engine (it polls through it).
  SandboxAds(Engine& engine, SandboxAdsSettings settings);
  ~SandboxAds() override;

  void initialize(std::string game_id, bool test_mode) override;
  void add_listener(AdsListener& listener, std::weak_ptr<const void> life) override;
  void remove_listener(AdsListener& listener) override;
  bool is_ready(std::string_view placement_id) const override;
  void show(std::string placement_id) override;
  bool is_sandbox() const override { return true; }

  SandboxAdsSettings& settings() { return settings_; }
  bool initialized() const { return initialized_; }
  bool test_mode() const { return test_mode_; }
  // The panel of the video being shown, or nullptr.
  GameObject* panel() const { return panel_; }
  // What the panel's skip button does.
  void skip();

 private:
  class Panel;
  friend class Panel;
  struct Listener {
    AdsListener* listener;
    std::weak_ptr<const void> life;
  };
  template <typename Fn>
  void tell(Fn fn);
  void poll();
  void finish(ShowResult result);
  void panel_gone();
  void fail_show(const std::string& placement_id, const std::string& message);

  Engine& engine_;
  SandboxAdsSettings settings_;
  int poller_ = 0;
  bool initialized_ = false;
  bool test_mode_ = false;
  std::vector<Listener> listeners_;
  std::map<std::string, double, std::less<>> loading_;  // placement -> engine time it is ready
  std::map<std::string, bool, std::less<>> ready_;
  std::optional<std::string> showing_;  // the placement on show
  GameObject* panel_ = nullptr;
  std::vector<std::function<void()>> due_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // read by the panel
};

}  // namespace platform::ads
