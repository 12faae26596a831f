// The sandbox video through the advertising interface: ready after loading,
// one finished answer per show (finished, skipped or failed), the countdown
// panel, and listeners that have gone.
#include "platform/ads/sandbox_ads.h"

#include <gtest/gtest.h>

#include "platform/engine.h"
#include "platform/widgets.h"

namespace platform::ads {
namespace {

// Runs the sandbox advertising service against a real engine whose clock moves only when a test
// steps it, so loading times and countdowns come out exact. A recording listener turns each
// callback into a line of text, and the cases compare the whole ordered list, which catches
// missing, repeated and misplaced answers alike. The fixture loads a scene first, because the
// video panel is an object in it. Showing a video opens the panel at once, but the answers reach
// the listener only on a later engine step, so cases step before they compare.
struct Recorder final : AdsListener {
  void on_ads_ready(const std::string& p) override { said.push_back("ready " + p); }
  void on_ads_did_start(const std::string& p) override { said.push_back("start " + p); }
  void on_ads_did_error(const std::string&) override { said.push_back("error"); }
  void on_ads_did_finish(const std::string& p, ShowResult r) override {
    said.push_back("finish " + p + " " + std::string(name_of(r)));
  }
  std::vector<std::string> said;
};

using Said = std::vector<std::string>;

class SandboxAdsTest : public ::testing::Test {
 public:  // the cases below act on it
  SandboxAdsTest() {
    engine.register_scene("Menu", [](Scene& s) { s.create_object("Menu"); });
    engine.load_scene("Menu");
    SandboxAdsSettings s;
    s.placements = {"rewardedVideo", "banner"};
    ads = std::make_unique<SandboxAds>(engine, s);
    ads->add_listener(listener, life);
  }
  // Initialised, and both placements loaded.
  void ready() {
    ads->initialize("1234567", true);
    // At the default 50 steps a second this is 55 steps, past the 50 that loading takes. Clearing
    // the record afterwards leaves a case with only the answers it causes.
    engine.advance_seconds(1.1);
    listener.said.clear();
  }
  // Valid only while a video is on show, since panel() is null otherwise and is not checked here.
  Label& countdown() { return *ads->panel()->find_child("Countdown")->get_component<Label>(); }

  Engine engine;
  Recorder listener;
  std::shared_ptr<int> life = std::make_shared<int>(0);
  // Declared after the engine and so destroyed before it, as the service must not outlive the
  // engine it polls through.
  std::unique_ptr<SandboxAds> ads;
};

TEST_F(SandboxAdsTest, PlacementsTurnReadyOnceAfterLoadingAndASecondInitialiseChangesNothing) {
  ads->initialize("1234567", true);
  EXPECT_TRUE(ads->test_mode());
  EXPECT_FALSE(ads->is_ready("rewardedVideo"));
  engine.advance_seconds(0.9);
  EXPECT_TRUE(listener.said.empty());
  engine.advance_seconds(0.2);
  // The banner comes first although it was listed second, because the placements are kept in maps
  // sorted by name.
  EXPECT_EQ(listener.said, (Said{"ready banner", "ready rewardedVideo"}));
  EXPECT_TRUE(ads->is_ready("rewardedVideo"));
  EXPECT_FALSE(ads->is_ready("other"));
  ads->initialize("1234567", true);
  // Twice the loading time, so a second round of loading would show up as extra records.
  engine.advance_seconds(2);
  EXPECT_EQ(listener.said.size(), 2u);
}

TEST_F(SandboxAdsTest, AnInvalidGameIdAnswersAnErrorAndNothingLoads) {
  ads->initialize("12a4567", true);
  engine.advance_seconds(2);
  EXPECT_EQ(listener.said, (Said{"error"}));
  EXPECT_FALSE(ads->initialized());
  EXPECT_FALSE(ads->is_ready("rewardedVideo"));
}

TEST_F(SandboxAdsTest, AVideoWatchedToItsEndFinishesAfterTheCountdownAndLoadsAgain) {
  ready();
  ads->show("rewardedVideo");
  ASSERT_NE(ads->panel(), nullptr);
  EXPECT_FALSE(ads->is_ready("rewardedVideo"));
  EXPECT_NE(ads->panel()->find_child("Title")->get_component<Label>()->text().find("SANDBOX VIDEO"),
            std::string::npos);
  EXPECT_EQ(countdown().text(), "Reward in 5 s");
  engine.step();
  EXPECT_EQ(listener.said, (Said{"start rewardedVideo"}));
  engine.advance_seconds(2.5);
  // One step and 125 more make 2.52 s, leaving 2.48 s, which the label rounds up to 3.
  EXPECT_EQ(countdown().text(), "Reward in 3 s");
  engine.advance_seconds(2.5);
  EXPECT_EQ(listener.said, (Said{"start rewardedVideo", "finish rewardedVideo Finished"}));
  EXPECT_EQ(ads->panel(), nullptr);
  EXPECT_EQ(engine.scene()->find("SandboxVideo"), nullptr);
  engine.advance_seconds(1.1);
  EXPECT_TRUE(ads->is_ready("rewardedVideo"));
  EXPECT_EQ(listener.said.back(), "ready rewardedVideo");
}

TEST_F(SandboxAdsTest, EveryShowEndsInOneFinishedAnswer) {
  struct Case {
    const char* what;
    std::function<void(SandboxAdsTest&)> act;
    Said expected;
  };
  const Case cases[] = {
      {"skip pressed",
       [](SandboxAdsTest& t) {
         t.ads->show("rewardedVideo");
         t.engine.advance_seconds(1);
         ASSERT_TRUE(t.ads->panel()->find_child("Skip")->get_component<Button>()->click());
       },
       {"start rewardedVideo", "finish rewardedVideo Skipped"}},
      {"failure forced",
       [](SandboxAdsTest& t) {
         t.ads->settings().force_failure = true;
         t.ads->show("rewardedVideo");
       },
       {"error", "finish rewardedVideo Failed"}},
      {"placement not ready",
       [](SandboxAdsTest& t) { t.ads->show("interstitial"); },
       {"error", "finish interstitial Failed"}},
      {"second show while one is on",
       [](SandboxAdsTest& t) {
         t.ads->show("rewardedVideo");
         // The refused show must leave the running video alone, so its own finish still comes
         // last.
         t.ads->show("banner");
         t.engine.step();
         t.ads->skip();
       },
       {"start rewardedVideo", "error", "finish banner Failed", "finish rewardedVideo Skipped"}},
      {"scene left during the video",
       [](SandboxAdsTest& t) {
         t.ads->show("rewardedVideo");
         t.engine.step();
         // No frame is running, so the scene is replaced within this call and the panel goes with
         // it.
         t.engine.load_scene("Menu");
       },
       {"start rewardedVideo", "finish rewardedVideo Skipped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new service for each case keeps a forced failure or a half-finished reload from reaching
    // the next one.
    ads = std::make_unique<SandboxAds>(engine, SandboxAdsSettings{{"rewardedVideo", "banner"}});
    ads->add_listener(listener, life);
    ready();
    c.act(*this);
    // Five steps deliver the queued answers but stay well short of the one-second reload, which
    // would add a ready record.
    engine.advance_seconds(0.1);
    EXPECT_EQ(listener.said, c.expected);
    EXPECT_EQ(ads->panel(), nullptr);
  }
}

TEST_F(SandboxAdsTest, ListenersThatWentOrWereRemovedHearNothing) {
  Recorder gone, removed;
  {
    auto short_life = std::make_shared<int>(0);
    // The token dies with this block, before initialisation, so the service is left with an
    // expired weak pointer.
    ads->add_listener(gone, short_life);
  }
  ads->add_listener(removed, life);
  ads->remove_listener(removed);
  ready();
  EXPECT_TRUE(gone.said.empty());
  EXPECT_TRUE(removed.said.empty());
}

}  // namespace
}  // namespace platform::ads
