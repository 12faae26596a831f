/*
 * Builds the shop's part of the menu scene in code and joins it up with click handlers. Purchaserr
 * goes onto the menu object first because the pack buttons keep a pointer to it. The panel is
 * filled while active and then hidden, and from there the Shop and Close buttons only switch it on
 * and off.
 */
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

Button& button(GameObject& parent, const char* name, std::string caption, platform::Vec3 at = {}) {
  GameObject& o = parent.add_child(name);
  o.set_local_position(at);
  o.add_component<platform::Image>();
  label(o, kCaption, std::move(caption));
  return o.add_component<Button>();
}

}  // namespace

ShopObjects add_shop_objects(GameObject& panels, GameObject& buttons, GameObject& menu_object,
                             std::function<void()> on_ad_success,
                             std::function<void()> on_ad_fail) {
  ShopObjects out;
  Purchaserr& purchaserr = menu_object.add_component<Purchaserr>();
  out.purchaserr = &purchaserr;

  GameObject& panel = panels.add_child(kShopPanel);
  out.shopPanel = &panel;
  label(panel, "Title", "<b>Chip Shop</b>");
  auto& live = panel.add_component<ShopPanel>();
  GameObject& sandbox = panel.add_child(kSandboxLabel);
  sandbox.add_component<Label>().set_text("Sandbox store: test purchases, nothing is charged");
  live.sandboxLabel = &sandbox;
  const std::string* packs[] = {
      &Purchaserr::kProductIDConsumable1, &Purchaserr::kProductIDConsumable2,
      &Purchaserr::kProductIDConsumable3, &Purchaserr::kProductIDConsumable4};
  for (int i = 0; i < 4; ++i) {
    const std::string id = *packs[i];
    // The four buttons form a row centred on the panel: i * 3 - 4.5 gives -4.5, -1.5, 1.5 and 4.5.
    Button& b = button(panel, kPackButtons[i], std::to_string(pack_chips(id)) + " Chips",
                       {static_cast<float>(i * 3 - 4.5), 0, 0});
    // The dots stay until ShopPanel has a store answer; the entry pairs this label with the
    // product id it will look up.
    live.prices.push_back({id, &label(b.game_object(), kPackPrice, "...")});
    Purchaserr* p = &purchaserr;
    // The id is captured by value, since the loop's own copy is gone by the time of a click.
    b.on_click().bind([p, id] { p->BuyConsumableProduct(id); });
  }
  GameObject* shown = &panel;
  button(panel, kShopClose, "Close", {0, -3, 0}).on_click().bind([shown] {
    shown->set_active(false);
  });
  panel.set_active(false);
  button(buttons, kShopButton, "Shop").on_click().bind([shown] { shown->set_active(true); });

  GameObject& video = buttons.add_child(kVideoButton);
  video.add_component<platform::Image>();
  label(video, kCaption, "Watch a video: +1000 Chips");
  video.add_component<Button>();
  auto& ads = video.add_component<RewardedAdsButton>();
  ads.onAdSuccess.bind(std::move(on_ad_success));
  ads.onAdFail.bind(std::move(on_ad_fail));
  out.videoButton = &ads;
  return out;
}

}  // namespace shop
