// The shop screen's live parts: each pack's price text from the store's
// product data once the store has answered, and the sandbox label, shown
// while the store in use is a sandbox.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/object.h"

namespace platform {
class Label;
}

namespace shop {

class ShopPanel : public platform::Behaviour {
 public:
  struct PackPrice {
    std::string productId;
    platform::Label* price = nullptr;
  };
  std::vector<PackPrice> prices;                 // set in the scene
  platform::GameObject* sandboxLabel = nullptr;  // shown only for a sandbox store

  void on_first_frame() override;
  void on_fixed_step() override;
  std::string_view class_name() const override { return "ShopPanel"; }

 private:
  void fill();
  bool filled_ = false;
};

}  // namespace shop
