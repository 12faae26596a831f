// The menu scene's shop, rewarded video, sound switches and click cue, pressed
// as a player presses them, against the sandbox store and video.
#include <gtest/gtest.h>

#include "account/outbox.h"
#include "account/services.h"
#include "feedback/sound_vibration_manager.h"
#include "menu/poker_menu.h"
#include "platform/ads/sandbox_ads.h"
#include "platform/audio.h"
#include "platform/http/fake_transport.h"
#include "platform/store/sandbox_store.h"
#include "platform/widgets.h"
#include "scenes/game_scenes.h"
#include "scenes/menu_scene.h"

namespace scenes {
namespace {

namespace p = menu_paths;

// Each test starts on a loaded menu scene with a logged-in player holding 1200 chips. The
// services, the scenes and the saved login are all put on the engine before load_scene(0), so
// whatever the scene's objects look up as they start is already there. A new service or setting
// belongs above that call.
class MenuShop : public ::testing::Test {
 protected:
  MenuShop() {
    services->transport = &http;
    services->outbox = &outbox;
    account::install_account_services(engine, services);
    engine.device().pin_reachability(platform::Reachability::via_local_network);
    platform::store::SandboxStoreSettings s;
    s.catalogue = platform::store::SandboxStoreSettings::default_catalogue();
    store = std::make_shared<platform::store::SandboxStore>(engine, s);
    platform::store::install_purchase_service(engine, store);
    ads = std::make_shared<platform::ads::SandboxAds>(engine, platform::ads::SandboxAdsSettings{});
    platform::ads::install_ads_service(engine, ads);
    register_game_scenes(engine, GameSceneSettings{"https://accounts.test/api"});
    engine.prefs().set_int("isLogin", 1);
    engine.prefs().set_string("PlayerID", "P1");
    engine.prefs().set_string("Token", "tok-P1-0123456789");
    engine.prefs().set_int("Chips", 1200);
    engine.load_scene(0);
    engine.run_steps(2);
  }
  platform::GameObject* at(const char* path) { return engine.scene()->find(path); }
  // The path must name an object of the loaded scene, since the result of find is used without a
  // check.
  template <typename T>
  T* widget(const char* path) {
    return at(path)->get_component<T>();
  }
  // ASSERT_TRUE returns from press only: a refused click fails the test, but the steps after the
  // press still run.
  void press(const char* path) { ASSERT_TRUE(widget<platform::Button>(path)->click()) << path; }
  std::string text(const char* path) { return widget<platform::Label>(path)->text(); }
  // Counts over the whole log, not since the last call, so a test that cares about one press
  // compares with a count taken before it. The cast relies on the engine's audio output being a
  // SilentAudio.
  size_t played(const std::string& clip) {
    size_t n = 0;
    for (auto& e : static_cast<platform::SilentAudio&>(engine.audio()).log()) n += e.clip == clip;
    return n;
  }
  // The amounts sent to the account service, in posting order. They are differences, not balances:
  // buying 50000 chips on top of 1200 gives "50000", not "51200". Posts of other methods are
  // passed over.
  std::vector<std::string> chip_changes() {
    std::vector<std::string> out;
    for (auto& post : http.posts())
      if (post.field("method") == "UpdateChips") out.push_back(post.field("Chips"));
    return out;
  }

  platform::Engine engine;  // outlives the services below
  platform::FakeTransport http;
  account::MemoryOutboxStore outbox;
  std::shared_ptr<account::AccountServices> services = std::make_shared<account::AccountServices>();
  std::shared_ptr<platform::store::SandboxStore> store;
  std::shared_ptr<platform::ads::SandboxAds> ads;
};

TEST_F(MenuShop, APackBoughtInTheShopIsCreditedShownAndCongratulated) {
  ASSERT_TRUE(at(p::kMainMenuPanel)->active_self());
  press(p::kShopButton);
  engine.step();
  EXPECT_TRUE(at(p::kShopSandboxLabel)->active_in_hierarchy());
  EXPECT_EQ(text((std::string(p::kPackButtons[2]) + "/Label").c_str()), "50000 Chips");
  EXPECT_EQ(
      at(p::kPackButtons[2])->find_child(p::kPackPrice)->get_component<platform::Label>()->text(),
      "$3.99");
  // The pack press only brings up the store's dialog. The credit is looked for after the dialog's
  // own button is clicked and one more step has run.
  press(p::kPackButtons[2]);
  ASSERT_NE(store->dialog(), nullptr);
  ASSERT_TRUE(
      store->dialog()->find_child("Buy (sandbox)")->get_component<platform::Button>()->click());
  engine.step();
  // The fixture's 1200 chips plus the pack's 50000.
  EXPECT_EQ(engine.prefs().get_int("Chips"), 51200);
  EXPECT_EQ(text(p::kChipsMain), "51200");
  EXPECT_TRUE(at(p::kInAppRewardPanel)->active_self());
  EXPECT_EQ(text(p::kInAppRewardMessage),
            "<size=40>Congratulations !!</size> \nYou Got 50000 Chips !!");
  EXPECT_EQ(chip_changes(), std::vector<std::string>{"50000"});
  press(p::kInAppRewardCloseButton);
  EXPECT_FALSE(at(p::kInAppRewardPanel)->active_self());
}

// The button starts disabled, must be pressable 1.1 seconds later, and must have paid 5.1 seconds
// after the press. Both waits depend on the default SandboxAdsSettings given in the fixture, so
// slower defaults would need longer waits here. The reward is 1000 chips: 1200 becomes 2200, and
// only the 1000 is posted.
TEST_F(MenuShop, AWatchedVideoIsCreditedThroughTheMenusHandler) {
  auto* video = widget<platform::Button>(p::kVideoButton);
  EXPECT_FALSE(video->interactable());
  engine.advance_seconds(1.1);
  ASSERT_TRUE(video->interactable());
  press(p::kVideoButton);
  engine.advance_seconds(5.1);
  EXPECT_TRUE(at(p::kRewardPanel)->active_self());
  EXPECT_EQ(engine.prefs().get_int("Chips"), 2200);
  EXPECT_EQ(text(p::kChipsMain), "2200");
  EXPECT_EQ(chip_changes(), std::vector<std::string>{"1000"});
}

TEST_F(MenuShop, TheSwitchesShowTheirStateAndEveryShownButtonPlaysTheClickCue) {
  auto picture = [&](const char* path) { return widget<platform::Image>(path)->picture()->name; };
  EXPECT_EQ(picture(p::kSoundButton), "SwitchOn");
  EXPECT_EQ(picture(p::kVibrationButton), "SwitchOn");
  EXPECT_EQ(played("BGMusic"), 1u);
  // A baseline, because the log may already hold cues from before the first press.
  const size_t cues = played("buttonSound");
  press(p::kLobbyButton);
  EXPECT_EQ(played("buttonSound"), cues + 1);
  press(p::kLobbyBackButton);  // shown by the press before: collected by it
  EXPECT_EQ(played("buttonSound"), cues + 2);
  // Turning vibration off must leave sound alone, so this press still adds a cue to the final
  // count.
  press(p::kVibrationButton);
  EXPECT_EQ(picture(p::kVibrationButton), "SwitchOff");
  EXPECT_EQ(engine.prefs().get_string("IsVibrationOn"), "false");
  // The switch takes effect before this press's own cue would play, so the press that turns sound
  // off is silent too.
  press(p::kSoundButton);
  EXPECT_EQ(picture(p::kSoundButton), "SwitchOff");
  EXPECT_EQ(engine.prefs().get_string("IsSoundOn"), "false");
  EXPECT_FALSE(widget<feedback::SoundVibrationManager>(p::kSoundManager)->BGMusic->is_playing());
  press(p::kLobbyButton);
  EXPECT_EQ(played("buttonSound"), cues + 3);  // the vibration switch's; none since sound went off
}

}  // namespace
}  // namespace scenes
