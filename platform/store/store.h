// The in-app purchase service as the game sees it: a configuration of
// products, an initialisation with exactly one answer, the controller's
// product collection and purchase start (each purchase answered once, later),
// and the store-specific extensions (the iOS store's restore). A store
// adapter implements PurchaseService; the desktop has the sandbox store.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Engine;
}

namespace platform::store {

enum class ProductKind { consumable, non_consumable, subscription };

enum class InitializationFailure { purchasing_unavailable, no_products_available, app_not_known };

enum class PurchaseFailure {
  purchasing_unavailable,
  existing_purchase_pending,
  product_unavailable,
  signature_invalid,
  user_cancelled,
  payment_declined,
  duplicate_transaction,
  unknown,
};

// The names the game logs ("PurchasingUnavailable", "UserCancelled", ...).
std::string_view name_of(InitializationFailure reason);
std::string_view name_of(PurchaseFailure reason);
// Reads a name back; false for a text that names no reason.
bool parse_reason(std::string_view name, InitializationFailure& out);
bool parse_reason(std::string_view name, PurchaseFailure& out);

// What the game tells a listener's purchase answer: processing is complete
// (the store forgets the purchase) or still pending (the store keeps it and
// delivers it again at the next initialisation).
enum class ProcessingResult { complete, pending };

// The stores a product may have its own id in.
inline constexpr std::string_view kIosStore = "ios";
inline constexpr std::string_view kAndroidStore = "android";
inline constexpr std::string_view kSandboxStore = "sandbox";

// Platform names the engine reports (Device::platform_name()).
inline constexpr std::string_view kPlatformIPhone = "IPhonePlayer";
inline constexpr std::string_view kPlatformMacOS = "OSXPlayer";
inline constexpr std::string_view kPlatformAndroid = "Android";
// Whether the restore of the iOS store applies to the platform.
bool is_ios_store_platform(std::string_view platform_name);

// Store name -> the product's id in that store.
using StoreIds = std::map<std::string, std::string, std::less<>>;

struct ProductDefinition {
  std::string id;                 // the game's product id
  std::string store_specific_id;  // its id in the store in use
  ProductKind kind = ProductKind::consumable;
};

struct ProductMetadata {
  std::string title;
  std::string price_text;  // as the store shows it, currency included
};

class Product {
 public:
  Product(ProductDefinition d, bool available, ProductMetadata m)
      : definition_(std::move(d)), available_(available), metadata_(std::move(m)) {}
  const ProductDefinition& definition() const { return definition_; }
  bool available_to_purchase() const { return available_; }
  const ProductMetadata& metadata() const { return metadata_; }

 private:
  ProductDefinition definition_;
  bool available_;
  ProductMetadata metadata_;
};

class ProductCollection {
 public:
  explicit ProductCollection(std::vector<Product> all = {}) : all_(std::move(all)) {}
  // Exact (case-sensitive) match on the game's id; nullptr when unknown.
  Product* with_id(std::string_view id);
  const std::vector<Product>& all() const { return all_; }

 private:
  std::vector<Product> all_;
};

// "configure": the standard store module (the platform's own store) and the
// products in the order they are added.
class StoreConfiguration {
 public:
  struct Entry {
    std::string id;
    ProductKind kind;
    StoreIds store_ids;  // empty: the id is the same in every store
  };
  StoreConfiguration& add_product(std::string id, ProductKind kind, StoreIds store_ids = {});
  const std::vector<Entry>& products() const { return products_; }

 private:
  std::vector<Entry> products_;
};

// Something the engine's per-engine slots can hold a weak reference to:
// objects owned by a purchase service that lives as long as its engine.
class ServiceObject {
 public:
  ServiceObject() = default;
  ServiceObject(const ServiceObject&) = delete;
  ServiceObject& operator=(const ServiceObject&) = delete;
  virtual ~ServiceObject() = default;
  bool is_destroyed() const { return false; }
  std::weak_ptr<const void> life() const { return life_; }

 private:
  std::shared_ptr<const void> life_ = std::make_shared<int>(0);
};

// The controller handed over by a successful initialisation.
class StoreController : public ServiceObject {
 public:
  virtual ProductCollection& products() = 0;
  // Answered later, once: the listener's purchase or purchase-failed answer.
  virtual void initiate_purchase(Product& product) = 0;
  // Forgets a purchase the listener left pending.
  virtual void confirm_pending_purchase(Product& product) = 0;
};

// The iOS store's extension: its callback runs once; restored purchases
// arrive through the listener's purchase answer.
class IosStoreExtension {
 public:
  virtual ~IosStoreExtension() = default;
  virtual void restore_transactions(std::function<void(bool)> done) = 0;
};

class StoreExtensions : public ServiceObject {
 public:
  // nullptr where the store has no such extension.
  virtual IosStoreExtension* ios_extension() = 0;
};

struct PurchaseEvent {
  Product& purchasedProduct;
  std::string transaction_id;  // unique per purchase; the same when it is delivered again
};

class StoreListener {
 public:
  virtual ~StoreListener() = default;
  virtual void on_initialized(StoreController& controller, StoreExtensions& extensions) = 0;
  virtual void on_initialize_failed(InitializationFailure reason) = 0;
  virtual ProcessingResult process_purchase(const PurchaseEvent& e) = 0;
  virtual void on_purchase_failed(Product& product, PurchaseFailure reason) = 0;
};

class PurchaseService {
 public:
  virtual ~PurchaseService() = default;
  // Answers once, later, on the main thread: initialised or failed. Then
  // completed purchases that were never confirmed are delivered again.
  virtual void initialize(StoreConfiguration config, std::shared_ptr<StoreListener> listener) = 0;
  // Which store this is (kSandboxStore, kIosStore, ...); the shop labels a sandbox.
  virtual std::string_view store_name() const = 0;
  bool is_sandbox() const { return store_name() == kSandboxStore; }
  bool is_destroyed() const { return false; }  // for the engine's slot
};

// The engine keeps a weak reference; the owner keeps the service alive.
void install_purchase_service(Engine& engine, const std::shared_ptr<PurchaseService>& service);
PurchaseService* purchase_service(Engine& engine);

}  // namespace platform::store
