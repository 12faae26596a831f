/*
 * Translates failure reasons to their logged names and back, collects and finds products, and
 * links a purchase service to an engine. Both directions of the naming read the same two tables,
 * so a new reason needs just one new row. The engine's slot gets a weak reference, so
 * install_purchase_service must run before purchase_service can find the service, and the
 * installer must hold on to its shared_ptr.
 */
#include "platform/store/store.h"

#include <utility>

#include "platform/engine.h"

namespace platform::store {

namespace {

constexpr std::pair<InitializationFailure, std::string_view> kInitNames[] = {
    {InitializationFailure::purchasing_unavailable, "PurchasingUnavailable"},
    {InitializationFailure::no_products_available, "NoProductsAvailable"},
    {InitializationFailure::app_not_known, "AppNotKnown"},
};

constexpr std::pair<PurchaseFailure, std::string_view> kPurchaseNames[] = {
    {PurchaseFailure::purchasing_unavailable, "PurchasingUnavailable"},
    {PurchaseFailure::existing_purchase_pending, "ExistingPurchasePending"},
    {PurchaseFailure::product_unavailable, "ProductUnavailable"},
    {PurchaseFailure::signature_invalid, "SignatureInvalid"},
    {PurchaseFailure::user_cancelled, "UserCancelled"},
    {PurchaseFailure::payment_declined, "PaymentDeclined"},
    {PurchaseFailure::duplicate_transaction, "DuplicateTransaction"},
    {PurchaseFailure::unknown, "Unknown"},
};

template <typename E, size_t N>
std::string_view lookup(const std::pair<E, std::string_view> (&table)[N], E value) {
  for (auto& [v, name] : table)
    if (v == value) return name;
  // A value with no row also gives "Unknown". That text reads back as a PurchaseFailure, but not
  // as an InitializationFailure, whose table lacks it.
  return "Unknown";
}

// Writes out only on a match, so the caller's earlier value survives a false return. The match is
// exact, case included.
template <typename E, size_t N>
bool reverse(const std::pair<E, std::string_view> (&table)[N], std::string_view name, E& out) {
  for (auto& [v, n] : table)
    if (n == name) {
      out = v;
      return true;
    }
  return false;
}

}  // namespace

std::string_view name_of(InitializationFailure reason) {
  return lookup(kInitNames, reason);
}
std::string_view name_of(PurchaseFailure reason) {
  return lookup(kPurchaseNames, reason);
}
bool parse_reason(std::string_view name, InitializationFailure& out) {
  return reverse(kInitNames, name, out);
}
bool parse_reason(std::string_view name, PurchaseFailure& out) {
  return reverse(kPurchaseNames, name, out);
}

bool is_ios_store_platform(std::string_view platform_name) {
  return platform_name == kPlatformIPhone || platform_name == kPlatformMacOS;
}

// The result points into all_, so it must not outlive the collection. If two products share an id,
// the first one is found.
Product* ProductCollection::with_id(std::string_view id) {
  for (Product& p : all_)
    if (p.definition().id == id) return &p;
  return nullptr;
}

StoreConfiguration& StoreConfiguration::add_product(std::string id, ProductKind kind,
                                                    StoreIds store_ids) {
  // Appends without looking for an equal id, so adding one twice leaves two entries.
  products_.push_back({std::move(id), kind, std::move(store_ids)});
  return *this;
}

void install_purchase_service(Engine& engine, const std::shared_ptr<PurchaseService>& service) {
  engine.slot<PurchaseService>() = WeakRef<PurchaseService>(service.get(), service);
}

PurchaseService* purchase_service(Engine& engine) {
  return engine.slot<PurchaseService>().get();
}

}  // namespace platform::store
