// The desktop's purchase service: a sandbox store that takes no payment. A
// purchase completes or fails as a setting says, or as the player chooses in
// a sandbox dialog (a scene object with buttons). Like a real store it keeps
// every completed purchase on disk until the game confirms it as processed,
// and delivers the unconfirmed ones again at the next initialisation.
// Answers run from the engine's poll, on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/store/store.h"

namespace platform {
class GameObject;
}

namespace platform::store {

struct SandboxStoreSettings {
  enum class Mode {
    dialog,    // the player chooses in the sandbox dialog
    complete,  // every purchase completes
    fail,      // every purchase fails with fail_reason
  };
  Mode mode = Mode::dialog;
  PurchaseFailure fail_reason = PurchaseFailure::payment_declined;
  std::optional<InitializationFailure> init_failure;  // set: initialisation fails with it
  std::string state_dir;  // where unconfirmed purchases are kept; empty: in memory only
  std::map<std::string, ProductMetadata, std::less<>> catalogue;  // title and price by product id
  std::set<std::string, std::less<>> unavailable;                 // product ids not for sale

  // The four chip packs at sandbox prices.
  static std::map<std::string, ProductMetadata, std::less<>> default_catalogue();
  // POKER_STORE_SANDBOX: "dialog" (default), "complete", "fail" or "fail:<reason name>";
  // POKER_STORE_SANDBOX_INIT: "fail:<reason name>" makes initialisation fail;
  // POKER_STORE_DIR: the state folder (default <user data>/sandbox-store).
  static SandboxStoreSettings from_environment();
};

class SandboxStore final : public PurchaseService {
 public:
  // Must not outlive the engine (it polls through it).
  SandboxStore(Engine& engine, SandboxStoreSettings settings);
  ~SandboxStore() override;

  void initialize(StoreConfiguration config, std::shared_ptr<StoreListener> listener) override;
  std::string_view store_name() const override { return kSandboxStore; }

  SandboxStoreSettings& settings() { return settings_; }

  // The sandbox dialog of the purchase waiting for the player, or nullptr.
  GameObject* dialog() const;
  enum class Choice { buy, decline, cancel };
  // What the dialog's buttons do; ignored when no dialog is open.
  void choose(Choice choice);

  struct Unconfirmed {
    std::string transaction_id;
    std::string product_id;
    friend bool operator==(const Unconfirmed&, const Unconfirmed&) = default;
  };
  // Completed purchases not yet confirmed as processed, oldest first (as kept on disk).
  const std::vector<Unconfirmed>& unconfirmed() const { return unconfirmed_; }

  // Runs after the game has processed a purchase and before the store forgets
  // it: a test ends its process here to show what a crash at that moment does.
  void set_before_confirm(std::function<void()> fn) { before_confirm_ = std::move(fn); }

 private:
  class Controller;
  class Extensions;
  class Dialog;
  friend class Controller;
  friend class Extensions;
  friend class Dialog;

  void poll();
  void later(std::function<void()> fn) { due_.push_back(std::move(fn)); }
  void purchase(Product& product);
  void complete(const std::string& product_id);
  void fail(const std::string& product_id, PurchaseFailure reason);
  void deliver(const Unconfirmed& u);
  void deliver_unconfirmed();
  void confirm(const std::string& transaction_id);
  void open_dialog(Product& product);
  void dialog_gone();
  void load();
  bool save();

  Engine& engine_;
  SandboxStoreSettings settings_;
  int poller_ = 0;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<Extensions> extensions_;
  std::shared_ptr<StoreListener> listener_;
  bool initialised_ = false;
  std::vector<std::function<void()>> due_;
  std::string in_progress_;  // product id of the purchase being made; empty: none
  GameObject* dialog_ = nullptr;
  std::vector<Unconfirmed> unconfirmed_;
  std::function<void()> before_confirm_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // read by the dialog
};

}  // namespace platform::store
