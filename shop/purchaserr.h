// Purchaserr: the chip shop. It registers the seven products with the
// purchase service once per process, starts a purchase for a shop button,
// and grants a completed chip pack: the chips are recorded for the account
// service (once per purchase, even when the store delivers it again after a
// crash), added to "Chips", shown, and congratulated on the reward panel.
#pragma once

#include <string>
#include <string_view>

#include "platform/object.h"
#include "platform/store/store.h"

namespace shop {

class Purchaserr : public platform::Behaviour {
 public:
  // The products, registered in this order.
  static inline const std::string kProductIDConsumable = "consumable";
  static inline const std::string kProductIDConsumable1 = "com.10000.coins";
  static inline const std::string kProductIDConsumable2 = "com.20000.coins";
  static inline const std::string kProductIDConsumable3 = "com.50000.coins";
  static inline const std::string kProductIDConsumable4 = "com.100000.coins";
  static inline const std::string kProductIDNonConsumable = "nonconsumable";
  static inline const std::string kProductIDSubscription = "subscription";
  // The subscription's ids in the two phone stores: settings of the store
  // accounts (POKER_STORE_SUBSCRIPTION_IOS, POKER_STORE_SUBSCRIPTION_ANDROID).
  static const std::string kSubscriptionIdIos;
  static const std::string kSubscriptionIdAndroid;

  // The static controller and extensions of the engine (one per process in
  // the app), set when initialisation succeeds.
  static platform::WeakRef<platform::store::StoreController>& m_StoreController(
      platform::Engine& engine);
  static platform::WeakRef<platform::store::StoreExtensions>& m_StoreExtensionProvider(
      platform::Engine& engine);
  // The shop of the loaded menu scene; the purchase service's answers go to it.
  static platform::WeakRef<Purchaserr>& current(platform::Engine& engine);

  void InitializePurchasing();
  bool IsInitialized() const;
  void BuyConsumableProduct(std::string ProductID);
  void BuyConsumable();
  void BuyNonConsumable();
  void BuySubscription();
  void BuyProductID(std::string productId);
  void RestorePurchases();

  // The purchase service's answers.
  void OnInitialized(platform::store::StoreController& controller,
                     platform::store::StoreExtensions& extensions);
  void OnInitializeFailed(platform::store::InitializationFailure reason);
  platform::store::ProcessingResult ProcessPurchase(const platform::store::PurchaseEvent& args);
  void OnPurchaseFailed(platform::store::Product& product, platform::store::PurchaseFailure reason);

  void on_created() override;
  void on_first_frame() override;
  std::string_view class_name() const override { return "Purchaserr"; }

 private:
  platform::store::ProcessingResult grant(const platform::store::PurchaseEvent& args, int chips,
                                          const char* reward_text);
};

// The chips of a pack product id (exact match), 0 for anything else.
int pack_chips(std::string_view product_id);

}  // namespace shop
