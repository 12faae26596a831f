#include "shop/shop_scene.h"

#include <string>

#include "platform/widgets.h"

namespace shop {

using platform::Button;
using platform::GameObject;
using platform::Label;

namespace {

Label& label(GameObject& parent, const char* name, std::string text) {
  auto& l = parent.add_child(name).add_component<Label>();
  l.set_text(std::move(text));
  return l;
}

Button& button(GameObject& parent, const char* name, std::string text, platform::Vec3 at = {}) {
  GameObject& o = parent.add_child(name);
  o.set_local_position(at);
  o.add_component<platform::Image>();
  label(o, "Label", std::move(text));
  return o.add_component<Button>();
}

void close_button(GameObject& panel) {
  button(panel, "Close", "Close", {0, -3, 0}).on_click().bind([&panel] {
    panel.set_active(false);
  });
}

}  // namespace

ShopObjects add_shop_objects(GameObject& canvas, GameObject& menu_object, ShopMenu& menu,
                             std::function<void()> on_ad_success,
                             std::function<void()> on_ad_fail) {
  ShopObjects out;
  Purchaserr& purchaserr = menu_object.add_component<Purchaserr>();
  out.purchaserr = &purchaserr;

  GameObject& panel = canvas.add_child("ShopPanel");
  out.shopPanel = &panel;
  label(panel, "Title", "<b>Chip Shop</b>");
  auto& live = panel.add_component<ShopPanel>();
  GameObject& sandbox = panel.add_child("SandboxLabel");
  sandbox.add_component<Label>().set_text("Sandbox store: test purchases, nothing is charged");
  live.sandboxLabel = &sandbox;
  const std::string* packs[] = {
      &Purchaserr::kProductIDConsumable1, &Purchaserr::kProductIDConsumable2,
      &Purchaserr::kProductIDConsumable3, &Purchaserr::kProductIDConsumable4};
  for (int i = 0; i < 4; ++i) {
    const std::string id = *packs[i];
    Button& b =
        button(panel, ("Pack" + std::to_string(i)).c_str(),
               std::to_string(pack_chips(id)) + " Chips", {static_cast<float>(i * 3 - 4.5), 0, 0});
    Label& price = label(b.game_object(), "Price", "...");
    live.prices.push_back({id, &price});
    Purchaserr* p = &purchaserr;
    b.on_click().bind([p, id] { p->BuyConsumableProduct(id); });
    out.packButtons[i] = &b;
  }
  close_button(panel);
  panel.set_active(false);
  out.shopButton = &button(canvas, "ShopButton", "Shop");
  out.shopButton->on_click().bind([&panel] { panel.set_active(true); });

  GameObject& video = canvas.add_child("RewardedVideoButton");
  video.add_component<platform::Image>();
  label(video, "Label", "Watch a video: +1000 Chips");
  video.add_component<Button>();
  auto& ads = video.add_component<RewardedAdsButton>();
  ads.onAdSuccess.bind(std::move(on_ad_success));
  ads.onAdFail.bind(std::move(on_ad_fail));
  out.videoButton = &ads;

  GameObject& reward = canvas.add_child("RewardPanel");
  label(reward, "Text", "<size=40>Congratulations !!</size> \nYou Got 1000 Chips !!");
  close_button(reward);
  reward.set_active(false);
  menu.rewardPanel = &reward;

  // The reward label is child 2 of child 1.
  GameObject& in_app = canvas.add_child("InAppRewardPanel");
  in_app.add_child("Background").add_component<platform::Image>();
  GameObject& frame = in_app.add_child("Frame");
  frame.add_child("Glow").add_component<platform::Image>();
  frame.add_child("Chips").add_component<platform::Image>();
  label(frame, "RewardText", "");
  close_button(in_app);
  in_app.set_active(false);
  menu.inAppRewardPanel = &in_app;
  return out;
}

}  // namespace shop
