/*
 * Runs purchases without payment: a setting or a dialog button decides the outcome, a completed
 * purchase is written to a state file, handed to the listener, and forgotten once confirmed.
 * Initialising, buying and restoring queue closures in due_, which the engine's poller runs, so
 * the listener is not called inside those calls. in_progress_ lets one purchase run at a time,
 * from acceptance until it completes or fails. unconfirmed_ mirrors the state file: save() must
 * succeed before a new purchase is delivered, and an entry stays until a confirmation has been
 * saved.
 */
#include "platform/store/sandbox_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/widgets.h"

namespace platform::store {

namespace {

constexpr const char* kStateFile = "unconfirmed.txt";

std::string new_transaction_id() {
  return "sandbox-" + random_hex(12);
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Writes the whole file durably: a temporary beside it, flushed, renamed over it.
bool write_durably(const std::filesystem::path& path, const std::string& text, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::string tmp = path.string() + ".tmp";
  // The temporary sits in the target's folder because rename() can replace a file in one step just
  // within one filesystem.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // Every failure closes the file and takes the temporary away again.
  auto give_up = [&](bool open) {
    // Read first: close() and unlink() may change errno.
    error = std::strerror(errno);
    if (open) ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  };
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(true);
    // write() may take less than asked: with 100 bytes and a first result of 60, the next call
    // starts at byte 60 and asks for 40.
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return give_up(true);
  // The descriptor is released even when close() reports an error, so give_up must not close it
  // again.
  if (::close(fd) != 0) return give_up(false);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return give_up(false);
  // Syncing the folder makes the rename itself last through a crash; the new file is already in
  // place whatever happens here.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

// --- settings ---

std::map<std::string, ProductMetadata, std::less<>> SandboxStoreSettings::default_catalogue() {
  return {
      {"com.10000.coins", {"10000 Chips", "$0.99"}},
      {"com.20000.coins", {"20000 Chips", "$1.99"}},
      {"com.50000.coins", {"50000 Chips", "$3.99"}},
      {"com.100000.coins", {"100000 Chips", "$6.99"}},
  };
}

SandboxStoreSettings SandboxStoreSettings::from_environment() {
  SandboxStoreSettings s;
  s.catalogue = default_catalogue();
  const std::string dir = env("POKER_STORE_DIR");
  s.state_dir = dir.empty() ? user_data_dir() + "/sandbox-store" : dir;

  const std::string mode = env("POKER_STORE_SANDBOX");
  if (mode.empty() || mode == "dialog") {
    s.mode = Mode::dialog;
  } else if (mode == "complete") {
    s.mode = Mode::complete;
  } else if (mode == "fail") {
    s.mode = Mode::fail;
  } else if (mode.rfind("fail:", 0) == 0 && parse_reason(mode.substr(5), s.fail_reason)) {
    // "fail:UserCancelled" parses the text after its first five characters. Plain "fail" keeps the
    // default reason, and a name that parse_reason() refuses ends in the warning below.
    s.mode = Mode::fail;
  } else {
    log_warning(
        "sandbox store: POKER_STORE_SANDBOX='{}' is not dialog, complete, fail or "
        "fail:<reason>; using the dialog",
        mode);
  }

  const std::string init = env("POKER_STORE_SANDBOX_INIT");
  InitializationFailure reason{};
  if (init.rfind("fail:", 0) == 0 && parse_reason(init.substr(5), reason)) {
    s.init_failure = reason;
  } else if (!init.empty()) {
    log_warning("sandbox store: POKER_STORE_SANDBOX_INIT='{}' is not fail:<reason>; ignored", init);
  }
  return s;
}

// --- the controller and the extensions ---

class SandboxStore::Controller final : public StoreController {
 public:
  explicit Controller(SandboxStore& s) : s_(s) {}
  ProductCollection& products() override { return products_; }
  void initiate_purchase(Product& product) override { s_.purchase(product); }
  // Does nothing when the product has no unconfirmed purchase. The loop returns right after one
  // match because confirm() erases from the list being walked.
  void confirm_pending_purchase(Product& product) override {
    // The oldest unconfirmed purchase of the product.
    for (const Unconfirmed& u : s_.unconfirmed_)
      if (u.product_id == product.definition().id) return s_.confirm(u.transaction_id);
  }
  ProductCollection products_;

 private:
  SandboxStore& s_;
};

class SandboxStore::Extensions final : public StoreExtensions, public IosStoreExtension {
 public:
  explicit Extensions(SandboxStore& s) : s_(s) {}
  IosStoreExtension* ios_extension() override { return this; }
  // Packs are consumed when processed, so nothing comes back; the answer is a success.
  void restore_transactions(std::function<void(bool)> done) override {
    s_.later([done = std::move(done)] { done(true); });
  }

 private:
  SandboxStore& s_;
};

// The dialog's behaviour: a dialog that goes with its scene before the player
// chose counts as cancelled.
class SandboxStore::Dialog final : public Behaviour {
 public:
  SandboxStore* store = nullptr;
  // The dialog belongs to the scene and can outlive the store. This expires with the store's life_
  // and must be checked before store is used.
  std::weak_ptr<int> store_life;
  // choose() sets this before it destroys the dialog, so on_destroy() does not report a cancel on
  // top of the player's choice.
  bool answered = false;
  void on_destroy() override {
    if (!answered && !store_life.expired()) store->dialog_gone();
  }
  std::string_view class_name() const override { return "SandboxStoreDialog"; }
};

// --- the store ---

SandboxStore::SandboxStore(Engine& engine, SandboxStoreSettings settings)
    : engine_(engine),
      settings_(std::move(settings)),
      controller_(std::make_unique<Controller>(*this)),
      extensions_(std::make_unique<Extensions>(*this)) {
  poller_ = engine_.add_poller([this] { poll(); });
  load();
}

SandboxStore::~SandboxStore() {
  // The poller's closure holds this, so it must go before the members do; answers still queued in
  // due_ are dropped unrun.
  engine_.remove_poller(poller_);
}

void SandboxStore::poll() {
  // The queue is moved out first because a callback may call later(), which would otherwise grow
  // the vector being walked. What it adds runs at the next poll.
  auto due = std::move(due_);
  due_.clear();
  for (auto& fn : due) fn();
}

void SandboxStore::initialize(StoreConfiguration config, std::shared_ptr<StoreListener> listener) {
  listener_ = std::move(listener);
  // Once initialisation has succeeded, a later call keeps the collection and ignores config, so
  // references to its products are not invalidated.
  if (!initialised_ && !settings_.init_failure) {
    std::vector<Product> products;
    for (const auto& e : config.products()) {
      // The id listed for the sandbox store wins over the general one. A product missing from the
      // catalogue shows its id as title and no price.
      auto own = e.store_ids.find(kSandboxStore);
      ProductDefinition d{e.id, own != e.store_ids.end() ? own->second : e.id, e.kind};
      auto meta = settings_.catalogue.find(e.id);
      products.emplace_back(
          std::move(d), !settings_.unavailable.count(e.id),
          meta != settings_.catalogue.end() ? meta->second : ProductMetadata{e.id, ""});
    }
    controller_->products_ = ProductCollection(std::move(products));
  }
  // on_initialized() comes before deliver_unconfirmed(), so the listener has the controller by the
  // time old purchases reach process_purchase().
  later([this] {
    if (!listener_) return;
    if (settings_.init_failure) return listener_->on_initialize_failed(*settings_.init_failure);
    initialised_ = true;
    listener_->on_initialized(*controller_, *extensions_);
    deliver_unconfirmed();
  });
}

void SandboxStore::purchase(Product& product) {
  const std::string id = product.definition().id;
  if (!initialised_)
    return later([this, id] { fail(id, PurchaseFailure::purchasing_unavailable); });
  // The refusal bypasses fail(), which clears in_progress_ when the ids match: a second request
  // for the same product would then end the first one.
  if (!in_progress_.empty())
    return later([this, id] {
      if (Product* p = controller_->products_.with_id(id); p && listener_)
        listener_->on_purchase_failed(*p, PurchaseFailure::existing_purchase_pending);
    });
  if (!product.available_to_purchase())
    return later([this, id] { fail(id, PurchaseFailure::product_unavailable); });
  // Held until complete() or fail() runs, so a request made while the answer is still queued is
  // refused too.
  in_progress_ = id;
  switch (settings_.mode) {
    case SandboxStoreSettings::Mode::complete:
      return later([this, id] { complete(id); });
    case SandboxStoreSettings::Mode::fail:
      return later([this, id] { fail(id, settings_.fail_reason); });
    case SandboxStoreSettings::Mode::dialog:
      return open_dialog(product);
  }
}

void SandboxStore::fail(const std::string& product_id, PurchaseFailure reason) {
  // Cleared before the listener is told, so it may start a new purchase from inside
  // on_purchase_failed().
  if (product_id == in_progress_) in_progress_.clear();
  Product* p = controller_->products_.with_id(product_id);
  if (p && listener_) listener_->on_purchase_failed(*p, reason);
}

// Saving comes before delivery, so a crash after the game has credited the purchase still finds it
// on disk. product_id must not refer to in_progress_, which is cleared first; callers pass their
// own copy.
void SandboxStore::complete(const std::string& product_id) {
  in_progress_.clear();
  unconfirmed_.push_back({new_transaction_id(), product_id});
  if (!save()) {
    // Not kept, so it could be lost: a store fails such a purchase.
    unconfirmed_.pop_back();
    return fail(product_id, PurchaseFailure::unknown);
  }
  deliver(unconfirmed_.back());
}

void SandboxStore::deliver(const Unconfirmed& u) {
  Product* p = controller_->products_.with_id(u.product_id);
  if (!p) {
    log_warning("sandbox store: unconfirmed purchase {} of unknown product '{}' kept",
                u.transaction_id, u.product_id);
    return;
  }
  if (!listener_) return;
  const Unconfirmed copy = u;  // the listener may change the list
  // A pending result leaves the entry listed until confirm_pending_purchase(); complete confirms
  // it right away.
  if (listener_->process_purchase(PurchaseEvent{*p, copy.transaction_id}) !=
      ProcessingResult::complete)
    return;
  if (before_confirm_) before_confirm_();
  confirm(copy.transaction_id);
}

void SandboxStore::deliver_unconfirmed() {
  const auto waiting = unconfirmed_;
  for (const Unconfirmed& u : waiting) deliver(u);
}

void SandboxStore::confirm(const std::string& transaction_id) {
  const auto before = unconfirmed_;
  std::erase_if(unconfirmed_,
                [&](const Unconfirmed& u) { return u.transaction_id == transaction_id; });
  // An unknown id changes no size, so nothing is written. When the save fails the old list
  // returns, which keeps memory equal to the file.
  if (unconfirmed_.size() != before.size() && !save()) {
    unconfirmed_ = before;  // still on disk: it comes again at the next start
  }
}

// --- the dialog ---

GameObject* SandboxStore::dialog() const {
  return dialog_;
}

void SandboxStore::open_dialog(Product& product) {
  Scene* scene = engine_.scene();
  if (!scene) {
    const std::string id = product.definition().id;
    return later([this, id] { fail(id, PurchaseFailure::purchasing_unavailable); });
  }
  GameObject& d = scene->create_object("SandboxStoreDialog");
  auto& behaviour = d.add_component<Dialog>();
  behaviour.store = this;
  behaviour.store_life = life_;
  d.add_child("Title").add_component<Label>().set_text(
      "<b>SANDBOX STORE</b>\nTest purchase: no payment is taken");
  d.add_child("Product").add_component<Label>().set_text(
      rich_text_escape(product.metadata().title) + "\n" +
      rich_text_escape(product.metadata().price_text));
  const std::pair<const char*, Choice> buttons[] = {{"Buy (sandbox)", Choice::buy},
                                                    {"Decline payment", Choice::decline},
                                                    {"Cancel", Choice::cancel}};
  float y = -1.5f;
  for (auto& [text, choice] : buttons) {
    GameObject& b = d.add_child(text);
    b.set_local_position({0, y, 0});
    y -= 1.0f;
    b.add_child("Label").add_component<Label>().set_text(text);
    const Choice c = choice;
    std::weak_ptr<int> life = life_;
    b.add_component<Button>().on_click().bind([this, c, life] {
      if (!life.expired()) choose(c);
    });
  }
  dialog_ = &d;
}

void SandboxStore::choose(Choice choice) {
  if (!dialog_ || in_progress_.empty()) return;
  if (auto* d = dialog_->get_component<Dialog>()) d->answered = true;
  engine_.destroy(*dialog_);
  dialog_ = nullptr;
  // in_progress_ stays set until the queued answer runs, while dialog_ is already null, so a
  // second click is ignored.
  const std::string id = in_progress_;
  switch (choice) {
    case Choice::buy:
      return later([this, id] { complete(id); });
    case Choice::decline:
      return later([this, id] { fail(id, PurchaseFailure::payment_declined); });
    case Choice::cancel:
      return later([this, id] { fail(id, PurchaseFailure::user_cancelled); });
  }
}

// Reached from on_destroy() when no choice was made. The answer is queued so that the listener is
// not called in the middle of the dialog's destruction.
void SandboxStore::dialog_gone() {
  dialog_ = nullptr;
  const std::string id = in_progress_;
  if (!id.empty()) later([this, id] { fail(id, PurchaseFailure::user_cancelled); });
}

// --- what is kept on disk ---

void SandboxStore::load() {
  unconfirmed_.clear();
  if (settings_.state_dir.empty()) return;
  std::ifstream in(std::filesystem::path(settings_.state_dir) / kStateFile);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    // Text is needed on both sides of the tab: "abc", "\tx" and "id\t" are skipped, blank lines
    // without a warning. Skipped lines are gone from the file after the next save().
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) {
      if (!line.empty()) log_warning("sandbox store: unreadable line in {} skipped", kStateFile);
      continue;
    }
    unconfirmed_.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
}

// Rewrites the whole list. With no folder set it reports success, so purchases live in memory and
// are lost with the store.
bool SandboxStore::save() {
  if (settings_.state_dir.empty()) return true;
  std::ostringstream out;
  for (const Unconfirmed& u : unconfirmed_) out << u.transaction_id << '\t' << u.product_id << '\n';
  std::string error;
  if (write_durably(std::filesystem::path(settings_.state_dir) / kStateFile, out.str(), error))
    return true;
  log_error("sandbox store: cannot write {}/{}: {}", settings_.state_dir, kStateFile, error);
  return false;
}

}  // namespace platform::store
