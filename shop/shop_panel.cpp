/*
 * Fills the pack price labels as soon as a store controller exists, trying on the first frame and
 * again on each fixed step until one attempt gets through.
 */
#include "shop/shop_panel.h"

#include "platform/engine.h"
#include "platform/widgets.h"
#include "shop/purchaserr.h"

namespace shop {

void ShopPanel::on_first_frame() {
  const auto* service = platform::store::purchase_service(engine());
  if (sandboxLabel) sandboxLabel->set_active(service && service->is_sandbox());
  fill();
}

// Until the store has answered; four labels, once.
void ShopPanel::on_fixed_step() {
  if (!filled_) fill();
}

void ShopPanel::fill() {
  platform::store::StoreController* controller = Purchaserr::m_StoreController(engine()).get();
  if (!controller) return;
  for (const PackPrice& p : prices) {
    if (!p.price) continue;
    const platform::store::Product* product = controller->products().with_id(p.productId);
    // A product missing from the store's list reads the same as one that cannot be bought.
    p.price->set_text(product && product->available_to_purchase()
                          ? platform::rich_text_escape(product->metadata().price_text)
                          : "Not available");
  }
  filled_ = true;
}

}  // namespace shop
