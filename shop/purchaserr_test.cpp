// The chip shop against the sandbox store: initialisation once per process,
// the purchase start and its log lines, what each completed product grants,
// failures, restore by platform, and a purchase delivered again after a
// crash granted exactly once.
#include "shop/purchaserr.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log.h"
#include "platform/prefs.h"
#include "shop/shop_test_support.h"

namespace shop {
namespace {

namespace store = platform::store;
using platform::LogCapture;

// The lines of the capture that start with the prefix (the account client
// logs its own lines meanwhile).
std::vector<std::string> lines_with(const LogCapture& log, std::string_view prefix) {
  std::vector<std::string> out;
  // Searching backwards from position 0 can only match at the very start of the line, so this is a
  // starts-with test and a prefix found further along does not count.
  for (auto& l : log.lines())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

class PurchaseTest : public testing::ShopTest {
 protected:
  // Signed in with the given chips (none stored when negative), the menu
  // started and the store's answer in.
  void open_shop(int chips) {
    // The order matters: signing in comes before the first frame, because a purchase delivered
    // while signed out is not granted.
    start();
    sign_in(chips);
    engine->step();  // first frames: initialisation starts
    engine->step();  // the store answers
    // A failed ASSERT returns only from this helper, so the calling test would still run on.
    ASSERT_TRUE(shop().IsInitialized());
  }
};

// Follows one pack from the buy call to the confirmed purchase: 1200 stored chips plus 50000 give
// 51200, while the account service is sent only the 50000 that were added.
TEST_F(PurchaseTest, TheFiftyThousandPackGrantsShowsSendsOnceAndCongratulates) {
  open_shop(1200);
  LogCapture log;
  shop().BuyConsumableProduct("com.50000.coins");
  EXPECT_TRUE(log.contains("Purchasing product asychronously: 'com.50000.coins'"));
  // The sandbox completes the purchase during this step, so the effects of the grant are checked
  // only after it.
  engine->step();
  EXPECT_TRUE(log.contains("ProcessPurchase: PASS. Product: 'com.50000.coins'"));
  EXPECT_EQ(prefs().get_int("Chips"), 51200);
  EXPECT_EQ(shown_chips(), "51200");
  EXPECT_TRUE(inAppRewardPanel().active_self());
  EXPECT_EQ(reward_text(), "<size=40>Congratulations !!</size> \nYou Got 50000 Chips !!");
  ASSERT_EQ(chip_posts().size(), 1u);
  EXPECT_EQ(chip_posts()[0].first, "50000");
  // Answers the change in flight, then lets three seconds pass in which a second send would show
  // up in the count.
  answer_all();
  engine->advance_seconds(3);
  EXPECT_EQ(chip_posts().size(), 1u);  // sent once
  EXPECT_TRUE(store->unconfirmed().empty());
}

// Calls ProcessPurchase directly instead of buying, so that ids the store would refuse to sell can
// be tried as well.
TEST_F(PurchaseTest, EachCompletedProductGrantsItsPackOrNothing) {
  struct Case {
    const char* product;
    bool chips_stored;  // "Chips" present before
    int chips_after;
    const char* log_line;
    bool panel;
  };
  // The first case starts with no stored chips, so 0 + 10000 gives 10000; the others start at 500,
  // so the 20000 pack gives 20500. The id in capitals and the one with a trailing space show that
  // ids are matched exactly.
  const Case cases[] = {
      {"com.10000.coins", false, 10000, "ProcessPurchase: PASS. Product: 'com.10000.coins'", true},
      {"com.20000.coins", true, 20500, "ProcessPurchase: PASS. Product: 'com.20000.coins'", true},
      {"com.100000.coins", true, 100500, "ProcessPurchase: PASS. Product: 'com.100000.coins'",
       true},
      {"COM.50000.coins", true, 500,
       "ProcessPurchase: FAIL. Unrecognized product: 'COM.50000.coins'", false},
      {"com.50000.coins ", true, 500,
       "ProcessPurchase: FAIL. Unrecognized product: 'com.50000.coins '", false},
      {"subscription", true, 500, "ProcessPurchase: PASS. Product: 'subscription'", false},
      {"consumable", true, 500, "ProcessPurchase: PASS. Product: 'consumable'", false},
      {"nonconsumable", true, 500, "ProcessPurchase: PASS. Product: 'nonconsumable'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    open_shop(c.chips_stored ? 500 : -1);
    ASSERT_EQ(prefs().has_key("Chips"), c.chips_stored);
    // Read once the menu is open, so that refreshes during start-up do not enter the difference.
    const int refreshes = menu().refreshes;
    LogCapture log;
    // The completed purchase as a store reports it.
    store::Product product({c.product, c.product, store::ProductKind::consumable}, true, {});
    // Each product gets a transaction id of its own, such as "t-com.10000.coins", because a grant
    // is tied to its transaction and a repeated id would count as a redelivery.
    const auto result = shop().ProcessPurchase({product, std::string("t-") + c.product});
    // Even an unrecognised product is answered with complete, so the store does not keep it for
    // another delivery.
    EXPECT_EQ(result, store::ProcessingResult::complete);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.log_line});
    // The default of -1 keeps a missing key apart from a stored 0.
    EXPECT_EQ(prefs().get_int("Chips", -1), c.chips_after);
    EXPECT_EQ(inAppRewardPanel().active_self(), c.panel);
    EXPECT_EQ(menu().refreshes, refreshes + (c.panel ? 1 : 0));
    EXPECT_EQ(chip_posts().size(), c.panel ? 1u : 0u);
    if (c.panel) {
      // The amount sent is the grant and not the new balance: 20000 for the second case, where the
      // balance is 20500.
      EXPECT_EQ(chip_posts()[0].first, std::to_string(pack_chips(c.product)));
    }
    // Ends this case's run, since open_shop starts a fresh one on the next turn.
    stop();
  }
}

// Unlike the table above, this goes through the store, which shows that a product granting nothing
// is still confirmed and does not stay in the unconfirmed list.
TEST_F(PurchaseTest, ASubscriptionBoughtThroughTheStoreIsPassedAndGrantsNothing) {
  open_shop(700);
  LogCapture log;
  shop().BuySubscription();
  engine->step();
  EXPECT_TRUE(log.contains("Purchasing product asychronously: 'subscription'"));
  EXPECT_TRUE(log.contains("ProcessPurchase: PASS. Product: 'subscription'"));
  EXPECT_EQ(prefs().get_int("Chips"), 700);
  EXPECT_FALSE(inAppRewardPanel().active_self());
  EXPECT_TRUE(chip_posts().empty());
  EXPECT_TRUE(store->unconfirmed().empty());
}

TEST_F(PurchaseTest, AnIdTheStoreDoesNotKnowOrDoesNotSellBuysNothing) {
  // The settings have to be in place before open_shop starts the store with them.
  custom_store = store_settings();
  custom_store->unavailable.insert("com.20000.coins");
  open_shop(700);
  // One id that is not in the catalogue, one that differs only in case, and one that is known but
  // made unavailable; all three end in the same log line.
  for (const char* id : {"com.99.coins", "COM.10000.coins", "com.20000.coins"}) {
    SCOPED_TRACE(id);
    LogCapture log;
    shop().BuyConsumableProduct(id);
    engine->step();
    EXPECT_EQ(lines_with(log, "BuyProductID"),
              std::vector<std::string>{"BuyProductID: FAIL. Not purchasing product, either is not "
                                       "found or is not available for purchase"});
  }
  EXPECT_EQ(prefs().get_int("Chips"), 700);
}

TEST_F(PurchaseTest, TheShopBeforeTheStoreAnsweredOrAfterItFailedIsNotInitialised) {
  custom_store = store_settings();
  custom_store->init_failure = store::InitializationFailure::purchasing_unavailable;
  start();
  sign_in(100);
  LogCapture log;
  // This step only starts initialisation; the store's failure arrives with the next one, so the
  // two calls in between meet a shop still waiting.
  engine->step();
  shop().BuyConsumableProduct("com.10000.coins");  // not answered yet
  shop().RestorePurchases();
  engine->step();
  EXPECT_TRUE(log.contains("OnInitializeFailed InitializationFailureReason:PurchasingUnavailable"));
  shop().BuyConsumable();
  // One line comes from the purchase tried before the answer and one from BuyConsumable after the
  // failure; RestorePurchases logs a line of its own.
  EXPECT_EQ(log.count("BuyProductID FAIL. Not initialized."), 2u);
  EXPECT_TRUE(log.contains("RestorePurchases FAIL. Not initialized."));
  EXPECT_FALSE(shop().IsInitialized());
  // A new menu scene tries again; once it works, coming back does not initialise again.
  store->settings().init_failure.reset();
  engine->load_scene("Menu");
  engine->run_steps(2);
  EXPECT_TRUE(shop().IsInitialized());
  // The controller outlives the scene, so the new shop finds itself initialised. The three steps
  // leave room for a second answer, which would raise the count below to 2.
  engine->load_scene("Menu");
  engine->run_steps(3);
  EXPECT_EQ(log.count("OnInitialized: PASS"), 1u);
  // The shop of the new scene gets the answers.
  shop().BuyConsumableProduct("com.10000.coins");
  engine->step();
  // 100 chips from sign_in plus the pack's 10000.
  EXPECT_EQ(prefs().get_int("Chips"), 10100);
  EXPECT_TRUE(inAppRewardPanel().active_self());
}

TEST_F(PurchaseTest, AFailedPurchaseOnlyLogsWithTheStoreIdAndTheReason) {
  custom_store = store_settings();
  custom_store->mode = store::SandboxStoreSettings::Mode::fail;
  custom_store->fail_reason = store::PurchaseFailure::user_cancelled;
  open_shop(300);
  LogCapture log;
  shop().BuyConsumableProduct("com.10000.coins");
  engine->step();
  EXPECT_TRUE(log.contains(
      "OnPurchaseFailed: FAIL. Product: 'com.10000.coins', PurchaseFailureReason: UserCancelled"));
  EXPECT_EQ(prefs().get_int("Chips"), 300);
  EXPECT_FALSE(inAppRewardPanel().active_self());
  EXPECT_TRUE(chip_posts().empty());
}

TEST_F(PurchaseTest, RestoreRunsOnlyOnTheApplePlatforms) {
  // The shop must be initialised first, or RestorePurchases would log that failure and never reach
  // the platform check.
  open_shop(0);
  struct Case {
    const char* platform;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Android", {"RestorePurchases FAIL. Not supported on this platform. Current = Android"}},
      {"LinuxPlayer",
       {"RestorePurchases FAIL. Not supported on this platform. Current = LinuxPlayer"}},
      {"IPhonePlayer",
       {"RestorePurchases started ...",
        "RestorePurchases continuing: True. If no further messages, no purchases available to "
        "restore."}},
      {"OSXPlayer",
       {"RestorePurchases started ...",
        "RestorePurchases continuing: True. If no further messages, no purchases available to "
        "restore."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    // The name changes under the same running shop, so this also shows that the platform is read
    // at each call and not kept from the start.
    engine->device().set_platform_name(c.platform);
    LogCapture log;
    shop().RestorePurchases();
    engine->step();
    EXPECT_EQ(lines_with(log, "Restore"), c.lines);
  }
}

TEST_F(PurchaseTest, TheShopPanelShowsEachPacksChipsAndStorePriceAndTheSandboxLabel) {
  // Does not use open_shop, because that runs until the store has answered and the placeholder
  // price could no longer be seen.
  start();
  sign_in(0);
  engine->step();
  // Finds the label again on each call, so the same helper reads the placeholder and later the
  // real price.
  auto price = [&](int i) {
    return find(("Canvas/ShopPanel/Pack" + std::to_string(i)).c_str())
        .find_child(kPackPrice)
        ->get_component<platform::Label>()
        ->text();
  };
  find("Canvas/ShopButton").get_component<platform::Button>()->click();
  EXPECT_EQ(price(0), "...");
  engine->run_steps(2);
  const char* expected[][2] = {{"10000 Chips", "$0.99"},
                               {"20000 Chips", "$1.99"},
                               {"50000 Chips", "$3.99"},
                               {"100000 Chips", "$6.99"}};
  for (int i = 0; i < 4; ++i) {
    auto& pack = find(("Canvas/ShopPanel/Pack" + std::to_string(i)).c_str());
    EXPECT_EQ(pack.find_child("Label")->get_component<platform::Label>()->text(), expected[i][0]);
    EXPECT_EQ(price(i), expected[i][1]);
  }
  EXPECT_TRUE(find("Canvas/ShopPanel/SandboxLabel").active_self());
  // A pack button buys its pack.
  find("Canvas/ShopPanel/Pack1").get_component<platform::Button>()->click();
  engine->step();
  // Pack buttons count from 0, so Pack1 is the second pack: 0 + 20000.
  EXPECT_EQ(prefs().get_int("Chips"), 20000);
}

// --- a crash between the purchase and its confirmation ---

class PurchaseCrashTest : public PurchaseTest {
 protected:
  // The device's store file (preferences and outbox), kept across "processes".
  void start_on_disk() {
    auto prefs = std::make_unique<platform::SqlitePrefStore>((dir / "device.db").string());
    // Must be built before prefs is moved away, since it works on the database prefs opened. Chips
    // and queued changes thus share device.db, which a second start in the same test finds again.
    auto box = std::make_unique<account::SqliteOutboxStore>(prefs->database());
    start(std::move(prefs), std::move(box));
  }
};

TEST_F(PurchaseCrashTest, APurchaseProcessedButNotConfirmedIsConfirmedAgainWithoutASecondGrant) {
  // The store's list of purchases it has not yet seen confirmed, one line each.
  const auto state = dir / "store" / "unconfirmed.txt";
  const auto at_crash = dir / "at-crash";
  start_on_disk();
  sign_in(1200);
  engine->run_steps(2);
  // The process dies after the shop processed the purchase, before the store
  // heard that it was: the store's file as it was at that moment.
  store->set_before_confirm([&] { std::filesystem::copy_file(state, at_crash); });
  shop().BuyConsumableProduct("com.50000.coins");
  engine->step();
  ASSERT_EQ(prefs().get_int("Chips"), 51200);
  // Kept to compare with what the second process sends.
  const auto sent = chip_posts();
  ASSERT_EQ(sent.size(), 1u);  // in flight, never answered
  stop();
  // The step above ran on through the confirmation, so the earlier copy is put back to undo it.
  // This waits for stop, so that the first store is finished with the file, and precedes the next
  // start, which reads it.
  std::filesystem::rename(at_crash, state);

  // sign_in is left out on purpose: it would store a chip count again and hide what the first
  // process left behind.
  start_on_disk();
  LogCapture log;
  engine->run_steps(2);  // initialisation delivers it again
  EXPECT_TRUE(log.contains_substring("was granted before; confirmed without granting again"));
  // A second grant would have made this 101200.
  EXPECT_EQ(prefs().get_int("Chips"), 51200);
  EXPECT_FALSE(inAppRewardPanel().active_self());
  EXPECT_TRUE(store->unconfirmed().empty());
  engine->advance_seconds(1.1);  // the outbox resumes the change it holds
  const auto after = chip_posts();
  ASSERT_EQ(after.size(), 1u);
  // Amount and request id both match, so the resend can be recognised as the same change.
  EXPECT_EQ(after[0], sent[0]);  // the same change under the same request id
  answer_all();
  engine->advance_seconds(2);
  EXPECT_EQ(chip_posts().size(), 1u);
  EXPECT_TRUE(outbox->entries().empty());
}

TEST_F(PurchaseCrashTest, APurchaseCompletedButNeverProcessedIsGrantedOnceAtTheNextStart) {
  std::filesystem::create_directories(dir / "store");
  // A transaction id, a tab and a product id: the purchase is complete for the store, but no shop
  // has processed it.
  std::ofstream(dir / "store" / "unconfirmed.txt") << "sandbox-7\tcom.20000.coins\n";
  start_on_disk();
  sign_in(100);
  engine->run_steps(2);
  EXPECT_EQ(prefs().get_int("Chips"), 20100);
  EXPECT_TRUE(inAppRewardPanel().active_self());
  ASSERT_EQ(chip_posts().size(), 1u);
  // The request id is derived from the transaction id, so the same purchase yields the same id in
  // any process.
  EXPECT_EQ(chip_posts()[0].second, account::request_id_for("purchase/sandbox-7"));
  EXPECT_TRUE(store->unconfirmed().empty());
  stop();
  start_on_disk();
  engine->run_steps(3);
  // Already confirmed, the purchase is not delivered again; another grant would give 40100.
  EXPECT_EQ(prefs().get_int("Chips"), 20100);
}

TEST_F(PurchaseCrashTest, ARedeliveryWhileSignedOutStaysWithTheStoreUntilASignedInStart) {
  std::filesystem::create_directories(dir / "store");
  std::ofstream(dir / "store" / "unconfirmed.txt") << "sandbox-8\tcom.10000.coins\n";
  start_on_disk();
  engine->run_steps(2);
  // Checks for the key and not its value, since a get_int default could not be told from a stored
  // number.
  EXPECT_FALSE(prefs().has_key("Chips"));
  EXPECT_EQ(store->unconfirmed().size(), 1u);
  stop();
  start_on_disk();
  // Signed in before the first step, because initialisation delivers the waiting purchase: 5 +
  // 10000 gives 10005.
  sign_in(5);
  engine->run_steps(2);
  EXPECT_EQ(prefs().get_int("Chips"), 10005);
  EXPECT_TRUE(store->unconfirmed().empty());
}

}  // namespace
}  // namespace shop
