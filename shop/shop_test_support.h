// Test scaffolding: a menu scene with a stand-in menu controller (the
// profile display shows the stored chips), the account client on the fake
// transport, the shop objects, the sandbox store and the sandbox video.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/menu_view.h"
#include "account/outbox.h"
#include "account/services.h"
#include "account/web_apis_data.h"
#include "platform/ads/sandbox_ads.h"
#include "platform/engine.h"
#include "platform/http/fake_transport.h"
#include "platform/store/sandbox_store.h"
#include "platform/widgets.h"
#include "shop/rewards.h"
#include "shop/shop_menu.h"
#include "shop/shop_scene.h"

namespace shop::testing {

class TestMenu : public platform::Behaviour, public account::MenuView, public ShopMenu {
 public:
  void setAllDetail() override {
    ++refreshes;
    if (chipsMain) chipsMain->set_text(std::to_string(engine().prefs().get_int("Chips", 0)));
  }
  void OnAdSuccess() { shop::OnAdSuccess(engine(), *this); }
  void OnAdFail() { shop::OnAdFail(); }
  std::string_view class_name() const override { return "TestMenu"; }
  platform::Label* chipsMain = nullptr;
  int refreshes = 0;
};

// The reward panels as the menu scene has them: the in-app panel's child 1
// holds the reward label as its child 2.
inline void add_reward_panels(platform::GameObject& parent, ShopMenu& menu) {
  auto& reward = parent.add_child("RewardPanel");
  reward.add_child("Message").add_component<platform::Label>();
  reward.set_active(false);
  menu.rewardPanel = &reward;
  auto& in_app = parent.add_child("InAppRewardPanel");
  in_app.add_child("Background");
  auto& frame = in_app.add_child("Frame");
  frame.add_child("Glow");
  frame.add_child("Chips");
  frame.add_child("Message").add_component<platform::Label>();
  in_app.set_active(false);
  menu.inAppRewardPanel = &in_app;
}

inline void build_menu(platform::Scene& scene) {
  auto& canvas = scene.create_object("Canvas");
  auto& menu_object = scene.create_object("Menu");
  auto& menu = menu_object.add_component<TestMenu>();
  auto& api = menu_object.add_component<account::WebApisData>();
  api.pokerMenu = &menu;
  api.server_url = "https://accounts.test/RududIzez/API/api.php";
  menu.chipsMain = &canvas.add_child("chipsMain").add_component<platform::Label>();
  TestMenu* m = &menu;
  add_shop_objects(
      canvas, canvas, menu_object, [m] { m->OnAdSuccess(); }, [m] { m->OnAdFail(); });
  add_reward_panels(canvas, menu);
}

// A device: engine, preference store, outbox, fake account transport, the
// sandbox store (purchases complete unless a test says otherwise) and video.
class ShopTest : public ::testing::Test {
 public:
  ShopTest() {
    dir = std::filesystem::temp_directory_path() /
          ("poker-shop-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~ShopTest() override {
    stop();
    std::filesystem::remove_all(dir);
  }

  platform::store::SandboxStoreSettings store_settings() {
    platform::store::SandboxStoreSettings s;
    s.mode = platform::store::SandboxStoreSettings::Mode::complete;
    s.state_dir = (dir / "store").string();
    s.catalogue = platform::store::SandboxStoreSettings::default_catalogue();
    return s;
  }

  // Makes the device (the prefs and outbox in memory unless given) and loads the menu.
  void start(std::unique_ptr<platform::PrefStore> prefs = nullptr,
             std::unique_ptr<account::OutboxStore> box = nullptr) {
    engine = std::make_unique<platform::Engine>();
    engine->set_prefs(prefs ? std::move(prefs) : std::make_unique<platform::MemoryPrefStore>());
    engine->device().pin_reachability(platform::Reachability::via_local_network);
    outbox = box ? std::move(box) : std::make_unique<account::MemoryOutboxStore>();
    http = std::make_unique<platform::FakeTransport>();
    services = std::make_shared<account::AccountServices>();
    services->transport = http.get();
    services->outbox = outbox.get();
    account::install_account_services(*engine, services);
    store = std::make_shared<platform::store::SandboxStore>(*engine, store_settings_or_default());
    platform::store::install_purchase_service(*engine, store);
    platform::ads::SandboxAdsSettings ads_settings;
    ads_settings.placements = {ads_placement_id(), "interstitial"};
    ads = std::make_shared<platform::ads::SandboxAds>(*engine, ads_settings);
    platform::ads::install_ads_service(*engine, ads);
    engine->register_scene("Menu", build_menu);
    engine->load_scene("Menu");
  }
  // Ends the device without ceremony, as a killed process would.
  void stop() {
    ads.reset();
    store.reset();
    engine.reset();
    services.reset();
    http.reset();
    outbox.reset();
  }
  // Signed in with the given chips (none stored when negative).
  void sign_in(int chips) {
    prefs().set_int("isLogin", 1);
    prefs().set_string("PlayerID", "P1");
    prefs().set_string("Token", "tok-P1-0123456789");
    if (chips >= 0) prefs().set_int("Chips", chips);
  }

  platform::PrefStore& prefs() { return engine->prefs(); }
  platform::GameObject& find(const char* path) { return *engine->scene()->find(path); }
  TestMenu& menu() { return *find("Menu").get_component<TestMenu>(); }
  Purchaserr& shop() { return *find("Menu").get_component<Purchaserr>(); }
  RewardedAdsButton& video() {
    return *find("Canvas/RewardedVideoButton").get_component<RewardedAdsButton>();
  }
  platform::GameObject& inAppRewardPanel() { return find("Canvas/InAppRewardPanel"); }
  std::string reward_text() {
    return inAppRewardPanel().child(1)->child(2)->get_component<platform::Label>()->text();
  }
  std::string shown_chips() { return menu().chipsMain->text(); }
  // The UpdateChips posts so far: their "Chips" and "RequestID".
  std::vector<std::pair<std::string, std::string>> chip_posts() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& p : http->posts())
      if (p.field("method") == "UpdateChips")
        out.emplace_back(p.field("Chips"), p.field("RequestID"));
    return out;
  }
  // Answers every pending post as the service would (applied) and runs a frame.
  void answer_all() {
    for (size_t i : http->pending())
      http->reply(
          i,
          R"({"status":"ok","message":"done","data":{"Outcome":"applied","Reason":"","Chips":0}})");
    engine->step();
  }

  std::filesystem::path dir;
  std::optional<platform::store::SandboxStoreSettings> custom_store;
  std::unique_ptr<platform::Engine> engine;
  std::unique_ptr<account::OutboxStore> outbox;
  std::unique_ptr<platform::FakeTransport> http;
  std::shared_ptr<account::AccountServices> services;
  std::shared_ptr<platform::store::SandboxStore> store;
  std::shared_ptr<platform::ads::SandboxAds> ads;

 private:
  platform::store::SandboxStoreSettings store_settings_or_default() {
    return custom_store ? *custom_store : store_settings();
  }
};

}  // namespace shop::testing
