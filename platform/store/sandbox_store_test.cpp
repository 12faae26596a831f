// The sandbox store through the purchase-service interface: one answer per
// initialisation and per purchase, the dialog, and unconfirmed purchases kept
// on disk and delivered again by the next store made from the same folder.
#include "platform/store/sandbox_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/engine.h"
#include "platform/widgets.h"

namespace platform::store {
namespace {

namespace fs = std::filesystem;

// Keeps every answer in order, so tests can count them as well as read them. controller and
// extensions stay null until on_initialized() and belong to the store, so they must not be used
// after it is destroyed.
struct Recorder final : StoreListener {
  void on_initialized(StoreController& c, StoreExtensions& e) override {
    ++initialized;
    controller = &c;
    extensions = &e;
  }
  void on_initialize_failed(InitializationFailure r) override { init_failures.push_back(r); }
  ProcessingResult process_purchase(const PurchaseEvent& e) override {
    purchases.push_back({e.purchasedProduct.definition().id, e.transaction_id});
    return result;
  }
  void on_purchase_failed(Product& p, PurchaseFailure r) override {
    // Failures carry the store-specific id while purchases carry the general one. They differ for
    // "subscription" alone, which the sandbox store knows as "sub.sandbox"; the packs have no
    // separate id there.
    failures.push_back({p.definition().store_specific_id, r});
  }
  int initialized = 0;
  StoreController* controller = nullptr;
  StoreExtensions* extensions = nullptr;
  std::vector<InitializationFailure> init_failures;
  std::vector<std::pair<std::string, std::string>> purchases;  // product id, transaction id
  std::vector<std::pair<std::string, PurchaseFailure>> failures;
  ProcessingResult result = ProcessingResult::complete;
};

StoreConfiguration packs() {
  StoreConfiguration c;
  c.add_product("com.10000.coins", ProductKind::consumable)
      .add_product("com.20000.coins", ProductKind::consumable)
      .add_product(
          "subscription", ProductKind::subscription,
          {{std::string(kIosStore), "sub.ios"}, {std::string(kSandboxStore), "sub.sandbox"}});
  return c;
}

class SandboxStoreTest : public ::testing::Test {
 protected:
  SandboxStoreTest() {
    // Process id and test name give each test its own folder, so runs side by side do not share a
    // state file; remove_all() clears what an aborted run with the same name left.
    dir = fs::temp_directory_path() /
          ("poker-store-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    engine.register_scene("Menu", [](Scene& s) { s.create_object("Menu"); });
    engine.register_scene("Other", [](Scene&) {});
    // The dialog is created in the engine's current scene; without one a purchase in dialog mode
    // fails as purchasing_unavailable.
    engine.load_scene("Menu");
  }
  ~SandboxStoreTest() override { fs::remove_all(dir); }

  // Filled by hand instead of by from_environment(), so POKER_STORE_ variables on the machine
  // cannot change a result.
  SandboxStoreSettings settings(SandboxStoreSettings::Mode mode) {
    SandboxStoreSettings s;
    s.mode = mode;
    s.state_dir = dir.string();
    s.catalogue = SandboxStoreSettings::default_catalogue();
    return s;
  }
  // A store that has answered its initialisation.
  std::unique_ptr<SandboxStore> ready_store(SandboxStoreSettings s,
                                            std::shared_ptr<Recorder> l = nullptr) {
    auto store = std::make_unique<SandboxStore>(engine, std::move(s));
    // Unless the test passes its own, a fresh Recorder starts the counts at zero, so listener
    // holds the answers of the newest store alone. The single step below answers the
    // initialisation and also delivers what the state file still held.
    listener = l ? l : std::make_shared<Recorder>();
    store->initialize(packs(), listener);
    engine.step();
    return store;
  }
  Product& product(const char* id) { return *listener->controller->products().with_id(id); }
  Button& dialog_button(SandboxStore& store, const char* name) {
    return *store.dialog()->find_child(name)->get_component<Button>();
  }

  // Stores are locals of the test bodies, so they are destroyed before this engine, from which
  // they must remove their poller.
  Engine engine;
  fs::path dir;
  std::shared_ptr<Recorder> listener;
};

TEST(StoreNames, ReasonNamesReadBackAndOnlyTheTwoApplePlatformsRestore) {
  for (auto r : {PurchaseFailure::purchasing_unavailable, PurchaseFailure::user_cancelled,
                 PurchaseFailure::payment_declined, PurchaseFailure::unknown}) {
    PurchaseFailure back{};
    ASSERT_TRUE(parse_reason(name_of(r), back));
    EXPECT_EQ(back, r);
  }
  EXPECT_EQ(name_of(InitializationFailure::app_not_known), "AppNotKnown");
  EXPECT_EQ(name_of(PurchaseFailure::user_cancelled), "UserCancelled");
  PurchaseFailure unused{};
  // Reason names are matched with their case: "UserCancelled" is accepted, this is not.
  EXPECT_FALSE(parse_reason("usercancelled", unused));
  EXPECT_TRUE(is_ios_store_platform(kPlatformIPhone));
  EXPECT_TRUE(is_ios_store_platform(kPlatformMacOS));
  EXPECT_FALSE(is_ios_store_platform(kPlatformAndroid));
  EXPECT_FALSE(is_ios_store_platform("LinuxPlayer"));
}

TEST_F(SandboxStoreTest, InitialisationAnswersOnceAtTheNextPollWithTheConfiguredProducts) {
  // ready_store() would step the engine at once; made by hand, the store can be observed before
  // its first poll.
  SandboxStore store(engine, settings(SandboxStoreSettings::Mode::complete));
  auto l = std::make_shared<Recorder>();
  store.initialize(packs(), l);
  EXPECT_EQ(l->initialized, 0);  // never inside the call
  // More steps than the answer needs, so a repeated answer would show in the count.
  engine.run_steps(3);
  ASSERT_EQ(l->initialized, 1);
  EXPECT_TRUE(l->init_failures.empty());

  ProductCollection& products = l->controller->products();
  ASSERT_EQ(products.all().size(), 3u);
  EXPECT_EQ(products.all()[0].definition().id, "com.10000.coins");
  EXPECT_EQ(products.with_id("com.20000.coins")->metadata().price_text, "$1.99");
  EXPECT_EQ(products.with_id("subscription")->definition().store_specific_id, "sub.sandbox");
  EXPECT_EQ(products.with_id("subscription")->definition().kind, ProductKind::subscription);
  EXPECT_EQ(products.with_id("COM.10000.coins"), nullptr);
  EXPECT_EQ(products.with_id("com.99.coins"), nullptr);
  EXPECT_NE(l->extensions->ios_extension(), nullptr);
}

TEST_F(SandboxStoreTest, AFailureSettingFailsInitialisationOnceWithItsReason) {
  auto s = settings(SandboxStoreSettings::Mode::complete);
  s.init_failure = InitializationFailure::app_not_known;
  auto store = ready_store(s);
  engine.run_steps(3);
  EXPECT_EQ(listener->initialized, 0);
  EXPECT_EQ(listener->init_failures, std::vector{InitializationFailure::app_not_known});
}

TEST_F(SandboxStoreTest, ACompletedPurchaseIsDeliveredOnceAndForgottenWhenProcessed) {
  auto store = ready_store(settings(SandboxStoreSettings::Mode::complete));
  listener->controller->initiate_purchase(product("com.20000.coins"));
  // The purchase is just queued; complete() runs at the poll of the next step.
  EXPECT_TRUE(listener->purchases.empty());
  engine.run_steps(3);
  ASSERT_EQ(listener->purchases.size(), 1u);
  EXPECT_EQ(listener->purchases[0].first, "com.20000.coins");
  EXPECT_FALSE(listener->purchases[0].second.empty());
  EXPECT_TRUE(store->unconfirmed().empty());

  // A later store from the same folder has nothing to deliver.
  store.reset();
  auto again = ready_store(settings(SandboxStoreSettings::Mode::complete));
  // listener is a new Recorder by now, so zero means that the second store found nothing in the
  // file.
  EXPECT_EQ(listener->purchases.size(), 0u);
}

TEST_F(SandboxStoreTest, APurchaseLeftPendingIsDeliveredAgainAtTheNextStartWithItsTransaction) {
  auto s = settings(SandboxStoreSettings::Mode::complete);
  std::string transaction;
  {
    auto pending = std::make_shared<Recorder>();
    // Withholds the confirmation, so the purchase stays in the list and in the file.
    pending->result = ProcessingResult::pending;
    auto store = ready_store(s, pending);
    listener->controller->initiate_purchase(product("com.10000.coins"));
    engine.step();
    ASSERT_EQ(listener->purchases.size(), 1u);
    transaction = listener->purchases[0].second;
    ASSERT_EQ(store->unconfirmed().size(), 1u);
  }  // the process ends

  // The file is the one link between the two stores. The new one delivers during ready_store()
  // with the saved transaction id, by which a game can recognise a purchase it has already
  // credited.
  auto store = ready_store(s);
  ASSERT_EQ(listener->purchases.size(), 1u);
  EXPECT_EQ(listener->purchases[0], std::make_pair(std::string("com.10000.coins"), transaction));
  EXPECT_TRUE(store->unconfirmed().empty());
}

TEST_F(SandboxStoreTest, ACrashAfterProcessingAndBeforeTheConfirmationDeliversThePurchaseAgain) {
  auto s = settings(SandboxStoreSettings::Mode::complete);
  std::string transaction;
  {
    auto store = ready_store(s);
    // The disk as a crash at this moment would leave it.
    const fs::path state = dir / "unconfirmed.txt", saved = dir / "at-crash";
    // The hook runs after process_purchase() returned complete and before confirm() rewrites the
    // file, so the copy still lists the purchase.
    store->set_before_confirm([&] { fs::copy_file(state, saved); });
    listener->controller->initiate_purchase(product("com.10000.coins"));
    engine.step();
    transaction = listener->purchases.at(0).second;
    store.reset();
    // confirm() has since written an empty list; putting the copy back gives the next store the
    // disk as it was at the crash.
    fs::rename(saved, state);
  }
  auto store = ready_store(s);
  ASSERT_EQ(listener->purchases.size(), 1u);
  EXPECT_EQ(listener->purchases[0].second, transaction);
  EXPECT_TRUE(store->unconfirmed().empty());
}

TEST_F(SandboxStoreTest, AConfirmedPendingPurchaseIsForgotten) {
  auto pending = std::make_shared<Recorder>();
  pending->result = ProcessingResult::pending;
  auto store = ready_store(settings(SandboxStoreSettings::Mode::complete), pending);
  listener->controller->initiate_purchase(product("com.10000.coins"));
  engine.step();
  ASSERT_EQ(store->unconfirmed().size(), 1u);
  // Confirming acts inside the call, without a step, and writes the file too, as the second store
  // below shows.
  listener->controller->confirm_pending_purchase(product("com.10000.coins"));
  EXPECT_TRUE(store->unconfirmed().empty());
  store.reset();
  auto again = ready_store(settings(SandboxStoreSettings::Mode::complete));
  EXPECT_TRUE(listener->purchases.empty());
}

TEST_F(SandboxStoreTest, FailuresAnswerOnceWithTheirReasonAndTheStoreSpecificId) {
  struct Case {
    const char* what;
    SandboxStoreSettings::Mode mode;
    const char* product;
    bool unavailable;
    PurchaseFailure expected;
  };
  // The first case takes the default fail_reason and a product whose two ids differ. The second
  // shows that an unavailable product is refused even in complete mode, since purchase() checks
  // availability before the mode.
  const Case cases[] = {
      {"fail setting", SandboxStoreSettings::Mode::fail, "subscription", false,
       PurchaseFailure::payment_declined},
      {"not for sale", SandboxStoreSettings::Mode::complete, "com.10000.coins", true,
       PurchaseFailure::product_unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = settings(c.mode);
    if (c.unavailable) s.unavailable.insert(c.product);
    // Each pass makes a new store and Recorder, so the single failure counted below belongs to
    // this case.
    auto store = ready_store(s);
    EXPECT_EQ(product(c.product).available_to_purchase(), !c.unavailable);
    listener->controller->initiate_purchase(product(c.product));
    engine.run_steps(3);
    ASSERT_EQ(listener->failures.size(), 1u);
    EXPECT_EQ(listener->failures[0].first, product(c.product).definition().store_specific_id);
    EXPECT_EQ(listener->failures[0].second, c.expected);
    EXPECT_TRUE(listener->purchases.empty());
  }
}

TEST_F(SandboxStoreTest, TheDialogAnswersThePlayersChoiceAndASecondPurchaseWaits) {
  const std::pair<const char*, std::optional<PurchaseFailure>> choices[] = {
      {"Buy (sandbox)", std::nullopt},
      {"Decline payment", PurchaseFailure::payment_declined},
      {"Cancel", PurchaseFailure::user_cancelled},
  };
  for (auto& [button, failure] : choices) {
    SCOPED_TRACE(button);
    auto store = ready_store(settings(SandboxStoreSettings::Mode::dialog));
    listener->controller->initiate_purchase(product("com.10000.coins"));
    ASSERT_NE(store->dialog(), nullptr);
    EXPECT_NE(
        store->dialog()->find_child("Title")->get_component<Label>()->text().find("SANDBOX STORE"),
        std::string::npos);
    EXPECT_EQ(
        rich_text_plain(store->dialog()->find_child("Product")->get_component<Label>()->text()),
        "10000 Chips\n$0.99");

    // With the dialog open in_progress_ is still set, so this request is refused at the next poll
    // while the first purchase goes on waiting for its answer.
    listener->controller->initiate_purchase(product("com.20000.coins"));
    engine.step();
    ASSERT_EQ(listener->failures.size(), 1u);
    EXPECT_EQ(listener->failures[0].second, PurchaseFailure::existing_purchase_pending);
    EXPECT_TRUE(listener->purchases.empty());

    EXPECT_TRUE(dialog_button(*store, button).click());
    engine.step();
    EXPECT_EQ(store->dialog(), nullptr);
    EXPECT_EQ(engine.scene()->find("SandboxStoreDialog"), nullptr);
    if (failure) {
      // The first entry is the refused second purchase, the other is the player's choice.
      ASSERT_EQ(listener->failures.size(), 2u);
      EXPECT_EQ(listener->failures[1].second, *failure);
      EXPECT_TRUE(listener->purchases.empty());
    } else {
      ASSERT_EQ(listener->purchases.size(), 1u);
      EXPECT_EQ(listener->purchases[0].first, "com.10000.coins");
    }
  }
}

TEST_F(SandboxStoreTest, ADialogThatGoesWithItsSceneCancelsThePurchase) {
  auto store = ready_store(settings(SandboxStoreSettings::Mode::dialog));
  listener->controller->initiate_purchase(product("com.10000.coins"));
  ASSERT_NE(store->dialog(), nullptr);
  engine.load_scene("Other");
  // Two steps leave room for both halves: the dialog's destruction queues the cancel, and a poll
  // after that has to run it.
  engine.step();
  engine.step();
  EXPECT_EQ(store->dialog(), nullptr);
  ASSERT_EQ(listener->failures.size(), 1u);
  EXPECT_EQ(listener->failures[0].second, PurchaseFailure::user_cancelled);
  // The store takes purchases again.
  store->settings().mode = SandboxStoreSettings::Mode::complete;
  // Had in_progress_ kept the cancelled id, this would be refused as existing_purchase_pending.
  // The mode is read at the purchase, so changing it on a live store takes effect.
  listener->controller->initiate_purchase(product("com.10000.coins"));
  engine.step();
  EXPECT_EQ(listener->purchases.size(), 1u);
}

TEST_F(SandboxStoreTest, RestoreRunsItsCallbackOnceWithTrue) {
  auto store = ready_store(settings(SandboxStoreSettings::Mode::complete));
  std::vector<bool> answers;
  listener->extensions->ios_extension()->restore_transactions(
      [&](bool ok) { answers.push_back(ok); });
  engine.run_steps(3);
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_TRUE(listener->purchases.empty());
}

TEST_F(SandboxStoreTest, AnUnreadableLineOfTheStateFileIsSkippedAndTheRestDelivered) {
  // The store makes its folder when it saves, so a file placed there before the first save needs
  // the folder made here.
  fs::create_directories(dir);
  // "garbage" has no tab and the last line has nothing before its tab, so both are skipped. In the
  // middle line the tab is at index 9, which splits it into "sandbox-1" and "com.10000.coins".
  std::ofstream(dir / "unconfirmed.txt") << "garbage\nsandbox-1\tcom.10000.coins\n\tx\n";
  auto store = ready_store(settings(SandboxStoreSettings::Mode::complete));
  ASSERT_EQ(listener->purchases.size(), 1u);
  EXPECT_EQ(listener->purchases[0].second, "sandbox-1");
}

}  // namespace
}  // namespace platform::store

namespace platform::store {
namespace {

TEST_F(SandboxStoreTest, APurchaseThatCannotBeKeptOnDiskFailsAndAnUnsavedConfirmationComesAgain) {
  // The state file's place is taken by a folder: the new file cannot replace it.
  {
    // rename() cannot put a file over a folder, so save() fails after the temporary is fully
    // written, and complete() drops the entry and reports unknown.
    fs::create_directories(dir / "unconfirmed.txt" / "in-the-way");
    auto store = ready_store(settings(SandboxStoreSettings::Mode::complete));
    listener->controller->initiate_purchase(product("com.10000.coins"));
    engine.run_steps(3);
    EXPECT_TRUE(listener->purchases.empty());
    ASSERT_EQ(listener->failures.size(), 1u);
    EXPECT_EQ(listener->failures[0].second, PurchaseFailure::unknown);
    EXPECT_TRUE(store->unconfirmed().empty());
    EXPECT_FALSE(fs::exists(dir / "unconfirmed.txt.tmp"));
    fs::remove_all(dir / "unconfirmed.txt");
  }
  // Kept, processed, but the confirmation cannot be written: it comes again.
  std::string transaction;
  {
    auto store = ready_store(settings(SandboxStoreSettings::Mode::complete));
    // By the time this runs the purchase is saved and processed. A folder in the temporary's place
    // makes the open in confirm()'s save fail, so the state file keeps the purchase.
    store->set_before_confirm([&] { fs::create_directories(dir / "unconfirmed.txt.tmp"); });
    listener->controller->initiate_purchase(product("com.20000.coins"));
    engine.run_steps(3);
    ASSERT_EQ(listener->purchases.size(), 1u);
    transaction = listener->purchases[0].second;
    // confirm() put the old list back, so memory and file agree.
    EXPECT_EQ(store->unconfirmed().size(), 1u);
    // The next store needs this path free to write its own confirmation.
    fs::remove(dir / "unconfirmed.txt.tmp");
  }
  auto store = ready_store(settings(SandboxStoreSettings::Mode::complete));
  ASSERT_EQ(listener->purchases.size(), 1u);
  // The same transaction reaches the listener a second time: processed twice, bought once.
  EXPECT_EQ(listener->purchases[0].second, transaction);
  EXPECT_TRUE(store->unconfirmed().empty());
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace platform::store
