// The rewarded-video advertising service as the game sees it: initialise with
// a game id and the test-mode flag, listeners for its four answers (ready,
// started, error, finished with a result), whether a placement can be shown
// now, and show. An advertising adapter implements AdsService; the desktop
// has the sandbox video.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {
class Engine;
}

namespace platform::ads {

enum class ShowResult { failed, skipped, finished };
std::string_view name_of(ShowResult result);

class AdsListener {
 public:
  virtual ~AdsListener() = default;
  virtual void on_ads_ready(const std::string& placement_id) = 0;
  virtual void on_ads_did_start(const std::string& placement_id) = 0;
  virtual void on_ads_did_error(const std::string& message) = 0;
  virtual void on_ads_did_finish(const std::string& placement_id, ShowResult result) = 0;
};

class AdsService {
 public:
  virtual ~AdsService() = default;
  // Ready answers follow as videos are loaded. A second call changes nothing.
  virtual void initialize(std::string game_id, bool test_mode) = 0;
  // Answers go to every listener whose life has not ended, in the order added.
  virtual void add_listener(AdsListener& listener, std::weak_ptr<const void> life) = 0;
  virtual void remove_listener(AdsListener& listener) = 0;
  virtual bool is_ready(std::string_view placement_id) const = 0;
  // Later exactly one finished answer for the placement, with its result.
  virtual void show(std::string placement_id) = 0;
  virtual bool is_sandbox() const = 0;
  bool is_destroyed() const { return false; }  // for the engine's slot
};

// The engine keeps a weak reference; the owner keeps the service alive.
void install_ads_service(Engine& engine, const std::shared_ptr<AdsService>& service);
AdsService* ads_service(Engine& engine);

}  // namespace platform::ads
