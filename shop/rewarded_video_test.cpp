// The rewarded-video button against the sandbox video: clickable only once a
// video of its own placement is ready, the three results, and 1000 chips per
// finished video through the outbox.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "shop/rewarded_ads_button.h"
#include "shop/shop_test_support.h"

namespace shop {
namespace {

using platform::LogCapture;

class VideoTest : public testing::ShopTest {
 public:  // the cases below act on it
  void open_menu(int chips) {
    start();
    sign_in(chips);
    engine->step();  // first frames: the button registers and initialises the service
  }
  platform::Button& button() { return *video().myButton; }
  // The lines of the reward handlers, in order.
  static std::vector<std::string> reward_lines(const LogCapture& log) {
    std::vector<std::string> out;
    for (auto& e : log.entries())
      if (e.text == "Success + Get 1000 Chips" || e.text == "Fail to load" ||
          e.text == "Thse ad did not finish due to an error.")
        out.push_back(std::string(e.level == platform::LogLevel::warning ? "warning: " : "") +
                      e.text);
    return out;
  }
};

TEST_F(VideoTest, TheButtonTurnsClickableOnlyWithAReadyAnswerForItsOwnPlacement) {
  open_menu(0);
  int available = 0;
  video().onAdAvailable.add_listener([&] { ++available; });
  EXPECT_EQ(video().myButton, find("Canvas/RewardedVideoButton").get_component<platform::Button>());
  EXPECT_FALSE(button().interactable());
  EXPECT_TRUE(ads->initialized());
  EXPECT_TRUE(ads->test_mode());
  EXPECT_EQ(video().gameId.size(), 7u);

  video().on_ads_ready("interstitial");  // another placement
  EXPECT_FALSE(button().interactable());
  EXPECT_EQ(available, 0);

  engine->advance_seconds(1.1);  // the sandbox has loaded both placements
  EXPECT_TRUE(button().interactable());
  EXPECT_EQ(available, 1);

  // It stays clickable while the next video loads.
  button().click();
  EXPECT_FALSE(ads->is_ready(video().myPlacementId));
  EXPECT_TRUE(button().interactable());

  // A menu loaded again while a video is ready starts clickable.
  engine->advance_seconds(7);
  engine->load_scene("Menu");
  engine->step();
  EXPECT_TRUE(button().interactable());
}

TEST_F(VideoTest, EachResultOfAVideoGrantsOrOnlyLogs) {
  struct Case {
    const char* what;
    int chips_before;  // none stored when negative
    std::function<void(VideoTest&)> act;
    int chips_after;
    bool panel;
    std::vector<std::string> lines;
  };
  const auto watch = [](VideoTest& t) {
    t.button().click();
    t.engine->advance_seconds(5.1);
  };
  const Case cases[] = {
      {"watched to the end", 500, watch, 1500, true, {"Success + Get 1000 Chips"}},
      {"watched with no chips stored", -1, watch, 1000, true, {"Success + Get 1000 Chips"}},
      {"skipped",
       500,
       [](VideoTest& t) {
         t.button().click();
         t.engine->advance_seconds(2);
         t.ads->panel()->find_child("Skip")->get_component<platform::Button>()->click();
         t.engine->step();
       },
       500,
       false,
       {"Fail to load"}},
      {"failed",
       500,
       [](VideoTest& t) {
         t.ads->settings().force_failure = true;
         t.button().click();
         t.engine->step();
       },
       500,
       false,
       {"warning: Thse ad did not finish due to an error.", "Fail to load"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_menu(c.chips_before);
    engine->advance_seconds(1.1);
    ASSERT_TRUE(button().interactable());
    LogCapture log;
    c.act(*this);
    EXPECT_EQ(reward_lines(log), c.lines);
    EXPECT_EQ(prefs().get_int("Chips", -1), c.chips_after);
    EXPECT_EQ(shown_chips(), c.panel ? std::to_string(c.chips_after) : "");
    EXPECT_EQ(find("Canvas/RewardPanel").active_self(), c.panel);
    const auto posts = chip_posts();
    ASSERT_EQ(posts.size(), c.panel ? 1u : 0u);
    if (c.panel) {
      EXPECT_EQ(posts[0].first, "1000");
    }
    stop();
  }
}

TEST_F(VideoTest, TwoFinishedVideosInARowAddTwoThousandInTwoChangesOfAThousand) {
  open_menu(0);
  for (int i = 0; i < 2; ++i) {
    engine->advance_seconds(1.1);
    ASSERT_TRUE(ads->is_ready(video().myPlacementId));
    button().click();
    engine->advance_seconds(5.1);
  }
  EXPECT_EQ(prefs().get_int("Chips"), 2000);
  answer_all();  // the outbox sends one change at a time
  answer_all();
  const auto posts = chip_posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].first, "1000");
  EXPECT_EQ(posts[1].first, "1000");
  EXPECT_NE(posts[0].second, posts[1].second);
  EXPECT_TRUE(outbox->entries().empty());
}

}  // namespace
}  // namespace shop
