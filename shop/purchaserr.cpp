/*
 * Sells chip packs through the platform's store and grants each purchase's chips once. The first
 * shop without a store controller registers the products and gives the service a Relay, which
 * passes the store's answers to the shop now in the engine's slot. Controller and extensions sit
 * in engine slots too, so shops of later scenes find them there, and buying or restoring is
 * refused until both are present. A buy only starts the purchase; it ends in ProcessPurchase,
 * where grant records the chips before adding them. The result tells the store whether the
 * purchase is finished (complete) or must stay with it (pending).
 */
#include "shop/purchaserr.h"

#include <cstdlib>
#include <memory>

#include "account/profile.h"
#include "account/web_apis_data.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/widgets.h"
#include "shop/rewards.h"
#include "shop/shop_menu.h"

namespace shop {

using platform::log_debug;
using platform::log_error;
using platform::log_warning;
namespace store = platform::store;

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Holds the address of the id rather than a copy, so the table does not depend on the id strings
// being constructed before it. The amount appears twice, in chips and inside reward_text, and both
// must be changed together.
struct Pack {
  const std::string* id;
  int chips;
  const char* reward_text;
};

// In the order ProcessPurchase compares them.
const Pack kPacks[] = {
    {&Purchaserr::kProductIDConsumable1, 10000,
     "<size=40>Congratulations !!</size> \nYou Got 10000 Chips !!"},
    {&Purchaserr::kProductIDConsumable2, 20000,
     "<size=40>Congratulations !!</size> \nYou Got 20000 Chips !!"},
    {&Purchaserr::kProductIDConsumable3, 50000,
     "<size=40>Congratulations !!</size> \nYou Got 50000 Chips !!"},
    {&Purchaserr::kProductIDConsumable4, 100000,
     "<size=40>Congratulations !!</size> \nYou Got 100000 Chips !!"},
};

// The service's answers reach the shop of the scene that is loaded when they
// come, not the one that started initialisation (it may have gone with its scene).
class Relay final : public store::StoreListener {
 public:
  // Keeps a plain reference, so the engine must outlive the listener, which the service holds
  // through a shared_ptr.
  explicit Relay(platform::Engine& engine) : engine_(engine) {}

  void on_initialized(store::StoreController& c, store::StoreExtensions& e) override {
    if (Purchaserr* p = Purchaserr::current(engine_).get()) return p->OnInitialized(c, e);
    // With no shop loaded, the references are stored all the same. The next shop then finds a
    // controller on its first frame and does not initialise again.
    Purchaserr::m_StoreController(engine_) =
        platform::WeakRef<store::StoreController>(&c, c.life());
    Purchaserr::m_StoreExtensionProvider(engine_) =
        platform::WeakRef<store::StoreExtensions>(&e, e.life());
  }
  // Without a shop the failure is dropped. The controller slot is still empty, so the next shop's
  // first frame tries again.
  void on_initialize_failed(store::InitializationFailure reason) override {
    if (Purchaserr* p = Purchaserr::current(engine_).get()) p->OnInitializeFailed(reason);
  }
  store::ProcessingResult process_purchase(const store::PurchaseEvent& e) override {
    if (Purchaserr* p = Purchaserr::current(engine_).get()) return p->ProcessPurchase(e);
    log_warning("ProcessPurchase: no shop in the loaded scene; '{}' stays with the store",
                e.purchasedProduct.definition().id);
    // Answering complete here would end the purchase although nobody had granted its chips.
    return store::ProcessingResult::pending;
  }
  void on_purchase_failed(store::Product& product, store::PurchaseFailure reason) override {
    if (Purchaserr* p = Purchaserr::current(engine_).get()) p->OnPurchaseFailed(product, reason);
  }

 private:
  platform::Engine& engine_;
};

}  // namespace

// Both ids are read from the environment once, during static initialisation; a variable changed
// later has no effect.
const std::string Purchaserr::kSubscriptionIdIos =
    setting("POKER_STORE_SUBSCRIPTION_IOS", "poker.chips.subscription.ios");
const std::string Purchaserr::kSubscriptionIdAndroid =
    setting("POKER_STORE_SUBSCRIPTION_ANDROID", "poker.chips.subscription.android");

// Gives 0 for any id that is not a pack, the plain consumable included; kProductIDConsumable3
// gives 50000. It reads the same table as ProcessPurchase, so the two cannot disagree on an
// amount.
int pack_chips(std::string_view product_id) {
  for (const Pack& p : kPacks)
    if (*p.id == product_id) return p.chips;
  return 0;
}

// The slot is chosen by type, so all shops of one engine share it. It is returned by reference
// because callers also assign to it.
platform::WeakRef<store::StoreController>& Purchaserr::m_StoreController(platform::Engine& engine) {
  return engine.slot<store::StoreController>();
}

platform::WeakRef<store::StoreExtensions>& Purchaserr::m_StoreExtensionProvider(
    platform::Engine& engine) {
  return engine.slot<store::StoreExtensions>();
}

platform::WeakRef<Purchaserr>& Purchaserr::current(platform::Engine& engine) {
  return engine.slot<Purchaserr>();
}

void Purchaserr::on_created() {
  // The shop created last takes the slot, and from then on the Relay's answers go to it.
  current(engine()) = ref<Purchaserr>();
}

void Purchaserr::on_first_frame() {
  // The controller may be left from an earlier scene's shop; the service is asked only when it is
  // missing.
  if (!m_StoreController(engine())) InitializePurchasing();
}

bool Purchaserr::IsInitialized() const {
  return m_StoreController(engine()) && m_StoreExtensionProvider(engine());
}

void Purchaserr::InitializePurchasing() {
  // A repeated call is harmless once both references are there, so the products are not registered
  // a second time.
  if (IsInitialized()) return;
  store::StoreConfiguration config;
  for (const std::string* id :
       {&kProductIDConsumable, &kProductIDConsumable1, &kProductIDConsumable2,
        &kProductIDConsumable3, &kProductIDConsumable4})
    config.add_product(*id, store::ProductKind::consumable);
  config.add_product(kProductIDNonConsumable, store::ProductKind::non_consumable);
  // The subscription has its own id in each store. The rest of the code uses only the common id,
  // and the map ties it to the store's.
  config.add_product(kProductIDSubscription, store::ProductKind::subscription,
                     {{std::string(store::kIosStore), kSubscriptionIdIos},
                      {std::string(store::kAndroidStore), kSubscriptionIdAndroid}});
  store::PurchaseService* service = store::purchase_service(engine());
  if (!service) {
    log_error("Purchaserr: no purchase service on this device; the shop stays closed");
    return;
  }
  // Nothing is ready merely because this call returned: IsInitialized() turns true only when
  // on_initialized has filled both slots.
  service->initialize(std::move(config), std::make_shared<Relay>(engine()));
}

void Purchaserr::BuyConsumableProduct(std::string ProductID) {
  BuyProductID(std::move(ProductID));
}
void Purchaserr::BuyConsumable() {
  BuyProductID(kProductIDConsumable);
}
void Purchaserr::BuyNonConsumable() {
  BuyProductID(kProductIDNonConsumable);
}
void Purchaserr::BuySubscription() {
  BuyProductID(kProductIDSubscription);
}

// Takes the common product id, not a store's own. Nothing is granted here: the outcome arrives
// later in ProcessPurchase or OnPurchaseFailed, possibly at another scene's shop.
void Purchaserr::BuyProductID(std::string productId) {
  if (!IsInitialized()) {
    log_debug("BuyProductID FAIL. Not initialized.");
    return;
  }
  store::StoreController* controller = m_StoreController(engine()).get();
  store::Product* product = controller->products().with_id(productId);
  // An id the store does not know gives a null product, so that test must come before the
  // availability check.
  if (!product || !product->available_to_purchase()) {
    log_debug(
        "BuyProductID: FAIL. Not purchasing product, either is not found or is not available for "
        "purchase");
    return;
  }
  log_debug("Purchasing product asychronously: '{}'", product->definition().id);
  controller->initiate_purchase(*product);
}

void Purchaserr::RestorePurchases() {
  if (!IsInitialized()) {
    log_debug("RestorePurchases FAIL. Not initialized.");
    return;
  }
  const std::string& platform_name = engine().device().platform_name();
  // Restoring goes through the iOS extension, so other platforms stop here, before the extension
  // is asked for.
  if (!store::is_ios_store_platform(platform_name)) {
    log_debug("RestorePurchases FAIL. Not supported on this platform. Current = {}", platform_name);
    return;
  }
  log_debug("RestorePurchases started ...");
  store::IosStoreExtension* ios = m_StoreExtensionProvider(engine())->ios_extension();
  // The platform check alone is not enough: the store in use may lack the extension even there.
  if (!ios) {
    log_warning("RestorePurchases: the store in use has no iOS extension");
    return;
  }
  // The callback captures nothing, so it may run after this shop has gone with its scene.
  ios->restore_transactions([](bool result) {
    log_debug(
        "RestorePurchases continuing: {}. If no further messages, no purchases available to "
        "restore.",
        result ? "True" : "False");
  });
}

void Purchaserr::OnInitialized(store::StoreController& controller,
                               store::StoreExtensions& extensions) {
  log_debug("OnInitialized: PASS");
  // Both slots must be filled, since IsInitialized() asks for both. Each weak reference is built
  // with its object's life(), so the slots do not own the store's objects.
  m_StoreController(engine()) =
      platform::WeakRef<store::StoreController>(&controller, controller.life());
  m_StoreExtensionProvider(engine()) =
      platform::WeakRef<store::StoreExtensions>(&extensions, extensions.life());
}

void Purchaserr::OnInitializeFailed(store::InitializationFailure reason) {
  log_debug("OnInitializeFailed InitializationFailureReason:{}", store::name_of(reason));
}

// A pack's purchase ends as grant decides, which may be pending. With kProductIDConsumable2, for
// example, grant gets 20000 and that pack's text. The ids after the loop are only logged and add
// no chips.
store::ProcessingResult Purchaserr::ProcessPurchase(const store::PurchaseEvent& args) {
  const std::string& id = args.purchasedProduct.definition().id;
  for (const Pack& pack : kPacks)
    if (id == *pack.id) return grant(args, pack.chips, pack.reward_text);
  if (id == kProductIDConsumable || id == kProductIDNonConsumable || id == kProductIDSubscription) {
    log_debug("ProcessPurchase: PASS. Product: '{}'", id);
  } else {
    log_debug("ProcessPurchase: FAIL. Unrecognized product: '{}'", id);
  }
  return store::ProcessingResult::complete;
}

// Records, then adds, then shows. Everything up to the record may still answer pending, because
// nothing has been changed by then; after it the answer must be complete.
store::ProcessingResult Purchaserr::grant(const store::PurchaseEvent& args, int chips,
                                          const char* reward_text) {
  const std::string& id = args.purchasedProduct.definition().id;
  log_debug("ProcessPurchase: PASS. Product: '{}'", id);
  // The chip change is recorded first, under the purchase's own key: a crash
  // before the store hears "complete" brings the purchase back, and then the
  // record says it was granted already.
  account::WebApisData* api = account::WebApisData::_ins(engine()).get();
  // No account to credit yet. Leaving before the record is made means that a later delivery of the
  // same purchase can still be granted in full.
  if (!api || !account::Profile(engine().prefs()).signed_in()) {
    log_warning("ProcessPurchase: '{}' stays with the store until a signed-in menu can grant it",
                id);
    return store::ProcessingResult::pending;
  }
  // The key comes from the transaction, not the product: transaction T1 is recorded as
  // purchase/T1, so buying the same pack twice grants twice, while T1 delivered again gives
  // before.
  switch (api->record_chips_once(chips, "purchase/" + args.transaction_id)) {
    // Must leave without adding chips: the purchase will come back, and chips added now would then
    // be added a second time.
    case account::WebApisData::Recorded::failed:
      log_warning("ProcessPurchase: '{}' stays with the store: its chips could not be recorded",
                  id);
      return store::ProcessingResult::pending;
    // Must answer complete, or the store would keep a purchase that has already been granted.
    case account::WebApisData::Recorded::before:
      log_debug("ProcessPurchase: '{}' ({}) was granted before; confirmed without granting again",
                id, args.transaction_id);
      return store::ProcessingResult::complete;
    case account::WebApisData::Recorded::now:
      break;
  }
  // The grant is on record from here on, so a missing menu, panel or label must not stop it; the
  // player merely misses the message.
  ShopMenu* menu = game_object().get_component<ShopMenu>();
  platform::GameObject* panel = menu ? menu->inAppRewardPanel : nullptr;
  // The label is found by its position in the panel, so rearranging the panel's children breaks
  // this lookup. Each step is checked for null, and a gap ends in the error below.
  platform::GameObject* holder = panel && panel->child(1) ? panel->child(1)->child(2) : nullptr;
  if (auto* label = holder ? holder->get_component<platform::Label>() : nullptr) {
    label->set_text(reward_text);
  } else {
    log_error("Purchaserr: the in-app reward panel has no reward label");
  }
  // Comes before setAllDetail(), so that whatever the menu reads there already includes the new
  // chips. The panel is activated last, when its text is in place.
  add_chips(engine(), chips);
  if (menu) menu->setAllDetail();
  if (panel) panel->set_active(true);
  return store::ProcessingResult::complete;
}

// Only logs: chips are recorded and added in grant alone, so a failed purchase leaves nothing to
// undo. The id shown is the store's own, which for the subscription may differ from the common id
// in the other messages.
void Purchaserr::OnPurchaseFailed(store::Product& product, store::PurchaseFailure reason) {
  log_debug("OnPurchaseFailed: FAIL. Product: '{}', PurchaseFailureReason: {}",
            product.definition().store_specific_id, store::name_of(reason));
}

}  // namespace shop
