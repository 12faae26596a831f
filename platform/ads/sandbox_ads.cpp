/*
 * Imitates a rewarded-video service with a countdown panel in the current scene. initialize starts
 * a load timer for each placement, poll turns timers that have run out into ready answers, show
 * uses up that readiness and builds the panel, and finish closes it, starts the next load and
 * reports the result. Started and error answers wait in due_ for the next poll, so a listener does
 * not get them from inside its own call.
 */
#include "platform/ads/sandbox_ads.h"

#include <cmath>
#include <cstdlib>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/widgets.h"

namespace platform::ads {

namespace {

bool is_game_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string countdown_text(double seconds_left) {
  // Rounds up, so 4.2 seconds left shows 5 and 0 appears only at the end. The small subtraction
  // keeps a rounding error such as 5.0000000001 from showing 6.
  const int s = static_cast<int>(std::ceil(std::max(0.0, seconds_left) - 1e-9));
  return "Reward in " + std::to_string(s) + " s";
}

}  // namespace

SandboxAdsSettings SandboxAdsSettings::from_environment() {
  SandboxAdsSettings s;
  const char* mode = std::getenv("POKER_ADS_SANDBOX");
  if (mode && std::string_view(mode) == "fail") s.force_failure = true;
  if (const char* secs = std::getenv("POKER_ADS_VIDEO_SECONDS"); secs && *secs) {
    char* end = nullptr;
    const double v = std::strtod(secs, &end);
    // The whole text must be a number, so "30s" is refused. NaN fails both comparisons and is
    // refused too.
    if (end && *end == '\0' && v >= 0 && v <= 120) {
      s.video_seconds = v;
    } else {
      log_warning("sandbox video: POKER_ADS_VIDEO_SECONDS='{}' is not 0 to 120; using {}", secs,
                  s.video_seconds);
    }
  }
  // The value is taken as one placement name and replaces the default list.
  if (const char* p = std::getenv("POKER_ADS_PLACEMENT"); p && *p) s.placements = {p};
  return s;
}

// The video panel: counts down on the engine's fixed step; a panel that goes
// with its scene before the end counts as skipped.
class SandboxAds::Panel final : public Behaviour {
 public:
  SandboxAds* ads = nullptr;
  // Tested before ads is used, because the scene may keep the panel after the service has gone.
  std::weak_ptr<int> ads_life;
  double ends_at = 0;
  Label* countdown = nullptr;
  // Set by finish before it destroys the panel, so that on_destroy does not report the same video
  // as skipped.
  bool done = false;

  void on_fixed_step() override {
    if (done || ads_life.expired()) return;
    const double left = ends_at - engine().time();
    if (countdown) countdown->set_text(countdown_text(left));
    if (left <= 1e-9) ads->finish(ShowResult::finished);
  }
  void on_destroy() override {
    if (!done && !ads_life.expired()) ads->panel_gone();
  }
  std::string_view class_name() const override { return "SandboxVideoPanel"; }
};

SandboxAds::SandboxAds(Engine& engine, SandboxAdsSettings settings)
    : engine_(engine), settings_(std::move(settings)) {
  poller_ = engine_.add_poller([this] { poll(); });
}

SandboxAds::~SandboxAds() {
  // The poller captures this and must not outlive it.
  engine_.remove_poller(poller_);
}

template <typename Fn>
void SandboxAds::tell(Fn fn) {
  std::erase_if(listeners_, [](const Listener& l) { return l.life.expired(); });
  // Works on a copy, since a listener may add or remove listeners while it is being told. Each
  // life is checked again just before the call, because an earlier listener may have ended it.
  const auto now = listeners_;
  for (const Listener& l : now)
    if (!l.life.expired()) fn(*l.listener);
}

void SandboxAds::initialize(std::string game_id, bool test_mode) {
  if (initialized_) return;
  if (!is_game_id(game_id)) {
    // initialized_ stays false here, so a later call with a valid id still takes effect.
    due_.push_back([this, game_id] {
      tell([&](AdsListener& l) {
        l.on_ads_did_error("sandbox video: invalid game id '" + game_id + "'");
      });
    });
    return;
  }
  initialized_ = true;
  test_mode_ = test_mode;
  for (const std::string& p : settings_.placements)
    loading_[p] = engine_.time() + settings_.load_seconds;
}

void SandboxAds::add_listener(AdsListener& listener, std::weak_ptr<const void> life) {
  listeners_.push_back({&listener, std::move(life)});
}

void SandboxAds::remove_listener(AdsListener& listener) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.listener == &listener; });
}

bool SandboxAds::is_ready(std::string_view placement_id) const {
  auto it = ready_.find(placement_id);
  return it != ready_.end() && it->second;
}

void SandboxAds::poll() {
  // The queue is taken out before it runs: an answer may lead a listener to call show, and what
  // that queues waits for the next poll.
  auto due = std::move(due_);
  due_.clear();
  for (auto& fn : due) fn();
  // Loaded placements, in name order.
  std::vector<std::string> loaded;
  // Names are collected first, because the loop below erases from loading_ and its listeners may
  // change it as well.
  for (auto& [p, at] : loading_)
    if (engine_.time() + 1e-9 >= at) loaded.push_back(p);
  for (const std::string& p : loaded) {
    loading_.erase(p);
    // Marked ready before the listeners hear of it, so one of them can call show at once.
    ready_[p] = true;
    tell([&](AdsListener& l) { l.on_ads_ready(p); });
  }
}

// Gives the error and then a failed finish, so a refused show also ends in a finished answer.
void SandboxAds::fail_show(const std::string& placement_id, const std::string& message) {
  due_.push_back([this, placement_id, message] {
    tell([&](AdsListener& l) { l.on_ads_did_error(message); });
    tell([&](AdsListener& l) { l.on_ads_did_finish(placement_id, ShowResult::failed); });
  });
}

void SandboxAds::show(std::string placement_id) {
  if (settings_.force_failure)
    return fail_show(placement_id, "sandbox video: failure forced by the setting");
  if (showing_) return fail_show(placement_id, "sandbox video: another video is on show");
  if (!is_ready(placement_id))
    return fail_show(placement_id, "sandbox video: placement '" + placement_id + "' is not ready");
  Scene* scene = engine_.scene();
  if (!scene) return fail_show(placement_id, "sandbox video: no scene to show it in");

  // One load serves one video; the placement becomes ready again after the reload that finish
  // starts.
  ready_[placement_id] = false;
  showing_ = placement_id;
  GameObject& p = scene->create_object("SandboxVideo");
  p.add_child("Title").add_component<Label>().set_text(
      std::string("<b>SANDBOX VIDEO</b>\nNo real advert is shown") +
      (test_mode_ ? " (test mode)" : ""));
  Label& countdown = p.add_child("Countdown").add_component<Label>();
  countdown.set_text(countdown_text(settings_.video_seconds));
  GameObject& skip_button = p.add_child("Skip");
  skip_button.set_local_position({0, -2, 0});
  skip_button.add_child("Label").add_component<Label>().set_text("Skip");
  std::weak_ptr<int> life = life_;
  skip_button.add_component<Button>().on_click().bind([this, life] {
    if (!life.expired()) skip();
  });
  auto& panel = p.add_component<Panel>();
  panel.ads = this;
  panel.ads_life = life_;
  panel.ends_at = engine_.time() + settings_.video_seconds;
  panel.countdown = &countdown;
  panel_ = &p;
  due_.push_back(
      [this, placement_id] { tell([&](AdsListener& l) { l.on_ads_did_start(placement_id); }); });
}

void SandboxAds::skip() {
  if (showing_) finish(ShowResult::skipped);
}

void SandboxAds::panel_gone() {
  // The object is already being destroyed, so finish must not destroy it again.
  panel_ = nullptr;
  // Told at the next poll, once the scene that went has gone.
  due_.push_back([this] { finish(ShowResult::skipped); });
}

void SandboxAds::finish(ShowResult result) {
  if (!showing_) return;
  // Copied before the reset, which ends the original string. Resetting before the listeners are
  // told also makes a repeated finish return early.
  const std::string placement = *showing_;
  showing_.reset();
  if (panel_) {
    if (auto* p = panel_->get_component<Panel>()) p->done = true;
    engine_.destroy(*panel_);
    panel_ = nullptr;
  }
  loading_[placement] = engine_.time() + settings_.load_seconds;
  tell([&](AdsListener& l) { l.on_ads_did_finish(placement, result); });
}

}  // namespace platform::ads
