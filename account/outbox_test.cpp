/*
 * Tests the outbox from two sides: the stores called directly, and the account client sending
 * entries through a fake transport. In the client tests an API call queues an entry and posts it,
 * answer() or http.reply() plays the service, and engine steps or advanced seconds let the client
 * act on the reply. The tests then compare the recorded posts with the entries left, the retry
 * delay and the balance in the profile. Posts are numbered in the order they went out, so a test
 * that answers an older request must remember its index.
 */
#include "account/outbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "account/test_support.h"
#include "platform/log.h"
#include "platform/prefs.h"

namespace account {
namespace {

using testing::account_data;
using testing::outcome_reply;

// Gives a path in a directory of this process and removes the database with its -wal and -shm
// companions, so the test starts empty. Call it once per database: a test that reopens its file
// keeps the path instead.
std::string temp_db(const char* name) {
  auto dir =
      std::filesystem::temp_directory_path() / ("poker-outbox-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  return path.string();
}

// Runs one script over both stores, so that the memory store used by other tests keeps the same
// rules as the SQLite one.
TEST(OutboxStoreTest, BothStoresKeepOrderHoldAndRenewTokens) {
  platform::SqlitePrefStore prefs(temp_db("store.db"));
  std::vector<std::unique_ptr<OutboxStore>> stores;
  stores.push_back(std::make_unique<MemoryOutboxStore>());
  stores.push_back(std::make_unique<SqliteOutboxStore>(prefs.database()));
  for (auto& box : stores) {
    // The leading 0 is a placeholder for seq, which append() writes back into the entry.
    OutboxEntry a{0, "r1", "UpdateChips", "P1", "t1", "Chips", "-50", false};
    OutboxEntry b{0, "r2", "UpdateGameCount", "P2", "u1", "", "", false};
    OutboxEntry c{0, "r3", "UpdateChips", "P1", "t1", "Chips", "7", false};
    box->append(a);
    box->append(b);
    box->append(c);
    EXPECT_LT(a.seq, b.seq);
    EXPECT_LT(b.seq, c.seq);
    box->hold("r1");
    // r1 is the oldest but held, so r2 is next.
    EXPECT_EQ(box->next_sendable()->request_id, "r2");
    box->remove("r2");
    EXPECT_FALSE(box->has_pending("P2"));
    EXPECT_TRUE(box->has_pending("P1"));
    EXPECT_EQ(box->next_sendable()->request_id, "r3");
    // Reaches both entries of P1: r1 gets the new token and is released, r3 just gets the token.
    box->renew_token("P1", "t2");
    auto all = box->entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].request_id, "r1");
    EXPECT_FALSE(all[0].held);
    EXPECT_EQ(all[0].token, "t2");
    EXPECT_EQ(all[1].value, "7");
    // r1 is still in the table, where request ids are unique, so the insert fails. The memory
    // store has no such check, hence the cast.
    OutboxEntry dup{0, "r1", "UpdateChips", "P1", "t", "Chips", "1", false};
    if (dynamic_cast<SqliteOutboxStore*>(box.get())) {
      EXPECT_THROW(box->append(dup), std::runtime_error);
    }
  }
  // The sign-out wipe leaves the outbox table alone.
  prefs.set_int("isLogin", 1);
  prefs.delete_all();
  // A second store object over the same database finds r1 and r3: the wipe did not touch them, and
  // the failed duplicate added nothing.
  EXPECT_EQ(SqliteOutboxStore(prefs.database()).entries().size(), 2u);
}

// Covers the three moments at which the same key may come again: while the entry waits, after it
// was delivered, and after the file was reopened.
TEST(OutboxStoreTest, AKeyedEntryIsStoredOnceEvenAfterItWasDeliveredOrTheStoreReopened) {
  const std::string path = temp_db("once.db");
  const std::string id = request_id_for("purchase/sandbox-1");
  EXPECT_EQ(id, request_id_for("purchase/sandbox-1"));
  EXPECT_NE(id, request_id_for("purchase/sandbox-2"));
  EXPECT_EQ(id.size(), 32u);
  {
    platform::SqlitePrefStore prefs(path);
    MemoryOutboxStore memory;
    SqliteOutboxStore sqlite(prefs.database());
    for (OutboxStore* box : std::initializer_list<OutboxStore*>{&memory, &sqlite}) {
      OutboxEntry e{0, id, "UpdateChips", "P1", "t1", "Chips", "20000", false};
      EXPECT_TRUE(box->append_once(e));
      EXPECT_FALSE(box->append_once(e));
      // Takes the entry out of the queue but not its id out of the remembered ones, so the third
      // append is refused although the outbox is empty.
      box->remove(id);  // delivered
      EXPECT_FALSE(box->append_once(e));
      EXPECT_TRUE(box->entries().empty());
    }
  }
  // The first store object is gone by now, so the refusal below can come only from the id kept in
  // the file.
  platform::SqlitePrefStore prefs(path);
  SqliteOutboxStore box(prefs.database());
  OutboxEntry e{0, id, "UpdateChips", "P1", "t1", "Chips", "20000", false};
  EXPECT_FALSE(box.append_once(e));
  // A different key gives a different id and is stored: the check is per id, not per player or
  // method.
  OutboxEntry other{
      0, request_id_for("purchase/sandbox-2"), "UpdateChips", "P1", "t1", "Chips", "1000", false};
  EXPECT_TRUE(box.append_once(other));
  EXPECT_EQ(box.entries().size(), 1u);
}

class OutboxTest : public testing::AccountTest {};

TEST_F(OutboxTest, FailedDeliveriesAreRetriedWithGrowingDelaysUnderTheSameRequestId) {
  sign_in();
  api().CallUpdateChipsAPI(-50);
  const std::string id = last().field("RequestID");
  // Three ways to fail: no reply at all, an error page with status 502, and an empty reply with
  // status 200. The lambdas work out the index when called, because each retry adds a post.
  const std::pair<std::function<void()>, double> failures[] = {
      {[&] { http.fail(http.posts().size() - 1); }, 1},
      {[&] { http.reply(http.posts().size() - 1, "<html>bad gateway</html>", 502); }, 2},
      {[&] { http.reply(http.posts().size() - 1, "", 200); }, 4},
  };
  for (const auto& [fail, delay] : failures) {
    const size_t sent = http.posts().size();
    fail();
    engine.step();
    EXPECT_EQ(api().outbox_retry_delay(), delay);
    // Looks just before and just after the retry is due: with a delay of 2, nothing has gone out
    // at 1.9 seconds and one post more has at 2.1.
    engine.advance_seconds(delay - 0.1);
    EXPECT_EQ(http.posts().size(), sent);
    engine.advance_seconds(0.2);
    ASSERT_EQ(http.posts().size(), sent + 1);
    EXPECT_EQ(last().field("RequestID"), id);
  }
  // The service had taken the change on an earlier attempt. That counts as delivered: the entry
  // leaves and the delay returns to 0.
  answer(outcome_reply("already_applied", "", 950));
  EXPECT_TRUE(outbox->entries().empty());
  EXPECT_EQ(api().outbox_retry_delay(), 0);
  EXPECT_FALSE(api().sending_outbox());
}

TEST_F(OutboxTest, EntryRefusedForGoodLeavesAndNeverBlocksTheOnesBehind) {
  sign_in();
  platform::LogCapture log;
  // Four refusals name a reason in a normal reply; the second is a plain error with HTTP 400 and
  // is logged by its status instead.
  const std::pair<std::string, long> refusals[] = {
      {outcome_reply("refused", "out_of_range"), 200},
      {R"({"status":"error","message":"Malformed field"})", 400},
      {outcome_reply("refused", "unknown_player"), 200},
      {outcome_reply("refused", "conflict"), 200},
      {outcome_reply("refused", "insufficient_chips"), 200},
  };
  // Six changes for five refusals, so that one is left to be applied. The chip amount doubles as
  // the entry's place in the queue.
  for (int chips = 1; chips <= 6; ++chips) api().CallUpdateChipsAPI(chips);
  for (size_t i = 0; i < std::size(refusals); ++i) {
    // Each answer sends the next entry at once, so the newest post carries i + 1 without a frame
    // in between.
    EXPECT_EQ(last().field("Chips"), std::to_string(i + 1));
    answer(refusals[i].first, refusals[i].second);
  }
  EXPECT_EQ(last().field("Chips"), "6");
  answer(outcome_reply("applied"));
  EXPECT_TRUE(outbox->entries().empty());
  // A refusal for good is a final answer, not a failure, so it starts no back-off.
  EXPECT_EQ(api().outbox_retry_delay(), 0);
  for (const char* reason : {"out_of_range", "unknown_player", "conflict", "insufficient_chips"})
    EXPECT_TRUE(log.contains_substring(std::string("refused for good: ") + reason)) << reason;
  EXPECT_TRUE(log.contains_substring("refused for good (HTTP 400)"));
}

TEST_F(OutboxTest, EntryRefusedForItsTokenWaitsForThePlayersNextToken) {
  sign_in("P1", "old-token-P1");
  api().CallUpdateChipsAPI(-100);
  api().CallUpdateChipsAPI(-200);
  // The first refusal holds one entry and lets the next go out with the same old token; the second
  // holds that one too.
  answer(outcome_reply("refused", "bad_token"));
  answer(outcome_reply("refused", "bad_token"));
  EXPECT_EQ(outbox->entries().size(), 2u);
  EXPECT_TRUE(http.pending().empty());
  // Two minutes is longer than the longest back-off of 60 seconds, so an entry that was merely
  // backing off would have gone out again.
  engine.advance_seconds(120);
  EXPECT_TRUE(http.pending().empty());  // held, not retried with the old token

  // A login of the same player brings a new token: the held entries go out
  // with it, and the reply's balance waits for them.
  prefs().set_int("Chips", 700);
  api().start_routine(api().OnLogin("e", "p"));
  // The reply says 1000, which does not include the two waiting changes: 1000 - 100 - 200 = 700,
  // the local balance.
  answer(R"({"message":"Login successful","data":)" +
         account_data("1000", R"(,"Token":"new-token-P1")") + "}");
  EXPECT_EQ(profile().chips(), 700);  // not yet: two changes are still on the way
  EXPECT_EQ(profile().token(), "new-token-P1");
  ASSERT_EQ(last().field("method"), "UpdateChips");
  EXPECT_EQ(last().field("Token"), "new-token-P1");
  EXPECT_EQ(last().field("Chips"), "-100");
  answer(outcome_reply("applied", "", 900));
  EXPECT_EQ(last().field("Chips"), "-200");
  answer(outcome_reply("applied", "", 700));
  // With the outbox through, this step lets the request for the service's own balance go out.
  engine.step();
  ASSERT_EQ(last().field("method"), "GetUserData");
  EXPECT_EQ(last().field("Token"), "new-token-P1");
  answer(R"({"message":"Get Data of given Player","data":)" + account_data("700") + "}");
  EXPECT_EQ(profile().chips(), 700);
  EXPECT_TRUE(outbox->entries().empty());
}

TEST_F(OutboxTest, UserDataRequestGoesOutOnlyOnceTheOutboxIsThrough) {
  sign_in();
  // The local balance already includes the change of -50 queued next.
  prefs().set_int("Chips", 450);
  api().CallUpdateChipsAPI(-50);
  api().GetUserData();
  // The one post is the chip change; the user data request waits behind it, or its reply could
  // hold a balance without the change.
  ASSERT_EQ(http.posts().size(), 1u);
  answer(outcome_reply("applied", "", 450));
  engine.step();
  ASSERT_EQ(http.posts().size(), 2u);
  EXPECT_EQ(last().field("method"), "GetUserData");
  // A change made while the request is out keeps the local balance.
  api().CallUpdateChipsAPI(25);
  prefs().set_int("Chips", 475);
  // Post 1 is the user data request. Its 450 was read before the change of 25, so the local 475
  // must stay.
  http.reply(1, R"({"message":"Get Data of given Player","data":)" + account_data("450") + "}");
  engine.step();
  EXPECT_EQ(profile().chips(), 475);
  EXPECT_EQ(profile().star(), 2);  // the rest of the reply is written
  EXPECT_EQ(http.post(2).field("Chips"), "25");
  answer(outcome_reply("applied", "", 475));
  engine.step();
  // The balance of the first reply was not used, so the client asks again once the new change is
  // through.
  EXPECT_EQ(last().field("method"), "GetUserData");
  answer(R"({"message":"Get Data of given Player","data":)" + account_data("475") + "}");
  EXPECT_EQ(profile().chips(), 475);
}

TEST_F(OutboxTest, EntriesSurviveSignOutAndGoOutWithTheirOwnPlayerAndToken) {
  sign_in("P1", "token-of-P1");
  // With the network away and the first post failed, the change is still queued when the player
  // signs out.
  engine.device().pin_reachability(platform::Reachability::not_reachable);
  api().CallUpdateChipsAPI(-50);
  http.fail(0);
  engine.step();
  sign_out_wipe(engine);
  // The sign-out waits behind the change: ending the session first would
  // leave the change without a live token.
  EXPECT_EQ(http.posts().size(), 1u);
  engine.step();
  EXPECT_FALSE(prefs().has_key("PlayerID"));
  EXPECT_FALSE(prefs().has_key("Token"));
  // The change comes first and the sign-out second, and they are sent in that order.
  ASSERT_EQ(outbox->entries().size(), 2u);
  EXPECT_EQ(outbox->entries()[1].method, "Logout");
  // One failed attempt means a delay of one second, so 1.5 seconds is enough for the retry.
  engine.advance_seconds(1.5);  // the new scene's client picks the entries up
  ASSERT_EQ(http.posts().size(), 2u);
  EXPECT_EQ(last().field("PlayerID"), "P1");
  EXPECT_EQ(last().field("Token"), "token-of-P1");
  // The retry after the scene change uses the stored id, so the service can recognize the change
  // if the first post did reach it.
  EXPECT_EQ(last().field("RequestID"), http.post(0).field("RequestID"));
  answer(outcome_reply("applied"));
  ASSERT_EQ(http.posts().size(), 3u);
  // A sign-out is sent without a RequestID, unlike the chip change before it.
  EXPECT_EQ(last().names(), (std::vector<std::string>{"method", "PlayerID", "Token"}));
  EXPECT_EQ(last().field("method"), "Logout");
  EXPECT_EQ(last().field("PlayerID"), "P1");
  EXPECT_EQ(last().field("Token"), "token-of-P1");
  answer(R"({"status":"ok","message":"Logged out"})");
  EXPECT_TRUE(outbox->entries().empty());
  EXPECT_EQ(api().outbox_retry_delay(), 0);
}

// Sign out with a change still queued, sign in again as the same player
// before it is through: the wipe took "Chips", and the login reply's balance
// does not hold the change yet. The device shows both together at once.
TEST_F(OutboxTest, SigningInAgainWithChangesQueuedShowsTheBalanceWithThem) {
  sign_in("P1", "old-token-P1");
  prefs().set_int("Chips", 950);
  api().CallUpdateChipsAPI(-50);
  // The failure keeps the change in the outbox, so the sign-out that follows has to queue behind
  // it.
  http.fail(0);
  engine.step();
  sign_out_wipe(engine);
  engine.step();  // the new menu sends the change again
  ASSERT_EQ(last().field("method"), "UpdateChips");
  // Remembers the index of the change, because the login posted next becomes the last one and is
  // answered first.
  const size_t change = http.posts().size() - 1;
  api().start_routine(api().OnLogin("e", "p"));
  answer(R"({"message":"Login successful","data":)" +
         account_data("1000", R"(,"Token":"new-token-P1")") + "}");
  // The wipe left no local balance to keep, so the reply's 1000 is joined with the queued -50.
  EXPECT_EQ(profile().chips(), 950);
  EXPECT_TRUE(profile().signed_in());
  // The login gave the change its new token while the change was already out with the old one.
  EXPECT_EQ(outbox->entries()[0].token, "new-token-P1");
  http.reply(change, outcome_reply("applied", "", 950));
  engine.step();
  // The queued sign-out still ends the old session, not the new one.
  ASSERT_EQ(last().field("method"), "Logout");
  EXPECT_EQ(last().field("Token"), "old-token-P1");
  answer(R"({"status":"ok","message":"Logged out"})");
  engine.step();
  ASSERT_EQ(last().field("method"), "GetUserData");
  answer(R"({"message":"Get Data of given Player","data":)" + account_data("950") + "}");
  EXPECT_EQ(profile().chips(), 950);
  EXPECT_TRUE(outbox->entries().empty());
}

// Replies that cross a chip change: the reply's balance was read before the
// change, so it must not overwrite the balance that holds it.
TEST_F(OutboxTest, AnOlderBalanceNeverUndoesAChangeAppliedWhileTheRequestWasOut) {
  struct Case {
    const char* name;
    std::function<void(WebApisData&)> request;
    std::string reply;
    int change;
  };
  // A loss and a win, so that neither taking the larger nor the smaller balance would pass: 500 -
  // 50 = 450 and 500 + 1000 = 1500.
  const Case cases[] = {
      {"user data", [](WebApisData& a) { a.GetUserData(); },
       R"({"message":"Get Data of given Player","data":)" + account_data("500") + "}", -50},
      {"login", [](WebApisData& a) { a.start_routine(a.OnLogin("e", "p")); },
       R"({"message":"Login successful","data":)" +
           account_data("500", R"(,"Token":"tok-P1-0123456789")") + "}",
       1000},
  };
  for (const auto& c : cases) {
    // Clears what the previous case wrote, so the star checked below must come from this case's
    // reply.
    prefs().delete_all();
    sign_in();
    prefs().set_int("Chips", 500);
    c.request(api());
    // The chip change becomes the newest post, so the request under test is later answered by its
    // index.
    const size_t asked = http.posts().size() - 1;
    // A change made, sent and applied while the request is out.
    prefs().set_int("Chips", 500 + c.change);
    api().CallUpdateChipsAPI(c.change);
    answer(outcome_reply("applied", "", 500 + c.change));
    // Nothing is queued any more, so the sum of waiting changes is 0 and cannot reveal the change;
    // what still shows it is that it was recorded after the request was made.
    ASSERT_TRUE(outbox->entries().empty());
    // The late reply still says 500, the balance from before the change.
    http.reply(asked, c.reply);
    engine.step();
    EXPECT_EQ(profile().chips(), 500 + c.change) << c.name;
    EXPECT_EQ(profile().star(), 2) << c.name;  // the rest of the reply is written
    // And the service's own balance is asked for again.
    ASSERT_EQ(last().field("method"), "GetUserData") << c.name;
    answer(R"({"message":"Get Data of given Player","data":)" +
           account_data(std::to_string(500 + c.change)) + "}");
    EXPECT_EQ(profile().chips(), 500 + c.change) << c.name;
    EXPECT_TRUE(http.pending().empty()) << c.name;
  }
}

TEST_F(OutboxTest, HeldEntriesNeitherBlockUserDataNorGoMissingFromTheBalance) {
  sign_in("P1", "dead-token-P1");
  api().CallUpdateChipsAPI(-100);
  answer(outcome_reply("refused", "bad_token"));
  ASSERT_TRUE(outbox->entries()[0].held);
  api().GetUserData();
  // The request goes out at once: a held entry cannot be sent, and waiting for it would block the
  // request until the next login.
  ASSERT_EQ(last().field("method"), "GetUserData");
  answer(R"({"message":"Get Data of given Player","data":)" + account_data("1000") + "}");
  // The service's 1000 lacks the held change of -100, so the profile gets 900.
  EXPECT_EQ(profile().chips(), 900);
  engine.advance_seconds(5);
  EXPECT_TRUE(http.pending().empty());  // no request loop over the held entry
}

TEST_F(OutboxTest, SignOutEndsTheSessionAtTheServiceBeforeTheWipe) {
  engine.step();
  sign_in("P7", "tok-P7-abcdefgh");
  sign_out_wipe(engine);
  // Nothing was queued ahead, so the sign-out is posted before sign_out_wipe returns, while the
  // player's id and token can still be read.
  ASSERT_EQ(http.posts().size(), 1u);
  EXPECT_EQ(last().url, testing::kTestUrl);
  EXPECT_EQ(last().names(), (std::vector<std::string>{"method", "PlayerID", "Token"}));
  EXPECT_EQ(last().body, "method=Logout&PlayerID=P7&Token=tok-P7-abcdefgh");
  EXPECT_FALSE(prefs().has_key("Token"));
  engine.step();                                        // the reload
  answer(R"({"status":"ok","message":"Logged out"})");  // nobody waits for it
  engine.advance_seconds(2);
  // After the reply and two more seconds there is still one post, so the sign-out was not sent
  // again by the new scene.
  EXPECT_EQ(http.posts().size(), 1u);
  EXPECT_TRUE(outbox->entries().empty());

  // Signed out already: nothing to end.
  sign_out_wipe(engine);
  // With no player or token left, the second wipe posts nothing, not even after the reload.
  engine.step();
  EXPECT_EQ(http.posts().size(), 1u);
}

// Replies that do not say what became of the change (a proxy, a captive
// portal, a broken service) keep the entry and back off like a failed
// transfer, one log line per attempt; the entries behind wait their turn.
TEST_F(OutboxTest, RepliesThatProveNothingKeepTheEntryAndBackOff) {
  sign_in();
  api().CallUpdateChipsAPI(-50);
  api().CallUpdateChipsAPI(-60);
  const std::string id = last().field("RequestID");
  // The first three are JSON without an outcome the client knows. A long run of open brackets
  // tries the parser's depth, and the 204 shows that even an applied outcome does not count under
  // the wrong status.
  const std::pair<std::string, long> replies[] = {
      {R"({"status":"ok","message":"Chips updated"})", 200},
      {R"({"status":"ok","message":"Chips updated","data":{"Chips":10}})", 200},
      {outcome_reply("maybe"), 200},
      {"<html>Sign in to the hotel network</html>", 200},
      {std::string(500000, '['), 200},
      {"<html>Moved</html>", 302},
      {R"({"status":"ok","message":"done","data":{"Outcome":"applied"}})", 204},
      {"<html>Forbidden</html>", 403},
      {"<html>Proxy authentication required</html>", 407},
      {R"({"status":"error","message":"Too many requests"})", 429},
  };
  platform::LogCapture log;
  // The expected delays run 1, 2, 4, 8, 16, 32 and then 60, since doubling 32 would pass the
  // limit.
  double delay = 1;
  for (const auto& [text, status] : replies) {
    const size_t sent = http.posts().size();
    answer(text, status);
    // Prints the start of the reply only, as one of them is 500000 characters long.
    EXPECT_EQ(api().outbox_retry_delay(), delay) << text.substr(0, 60);
    ASSERT_EQ(outbox->entries().size(), 2u);
    engine.advance_seconds(delay - 0.1);
    EXPECT_EQ(http.posts().size(), sent);
    engine.advance_seconds(0.2);
    ASSERT_EQ(http.posts().size(), sent + 1);
    EXPECT_EQ(last().field("RequestID"), id);
    delay = std::min(delay * 2, 60.0);
  }
  size_t warnings = 0;
  // The comparison adds 1 for a warning and 0 otherwise, giving ten warnings for ten replies.
  for (const auto& e : log.entries()) warnings += e.level == platform::LogLevel::warning;
  EXPECT_EQ(warnings, std::size(replies));
  EXPECT_TRUE(log.contains_substring("(HTTP 200 without an outcome)"));
  EXPECT_TRUE(log.contains_substring("(HTTP 302)"));
  answer(outcome_reply("applied"));
  // The second change goes out only now, after ten failed rounds of the first.
  EXPECT_EQ(last().field("Chips"), "-60");
  answer(outcome_reply("applied"));
  EXPECT_TRUE(outbox->entries().empty());
}

TEST_F(OutboxTest, ServicesGoneWhileAChangeIsOutEndTheSendingQuietly) {
  sign_in();
  api().CallUpdateChipsAPI(-50);
  // The reply finds no outbox to remove the entry from, so the entry stays although the service
  // applied it.
  services->outbox = nullptr;
  answer(outcome_reply("applied"));
  EXPECT_FALSE(api().sending_outbox());
  services->outbox = outbox.get();
  engine.advance_seconds(1.5);  // the entry is still there, and goes again
  EXPECT_EQ(http.posts().size(), 2u);
  // The fixture held the owning pointer; the outbox object itself lives on in the fixture and can
  // still be examined.
  services.reset();  // the engine's weak reference empties
  answer(outcome_reply("applied"));
  EXPECT_FALSE(api().sending_outbox());
  // Two applied replies came, but neither met an outbox to record it in, so the entry is still
  // there.
  EXPECT_EQ(outbox->entries().size(), 1u);
}

TEST_F(OutboxTest, TwoLiveClientsSendTheOutboxOnce) {
  sign_in();
  // A second client in the same scene shares the outbox with the first, and both look for entries
  // to send.
  auto& other = engine.scene()->create_object("Other").add_component<WebApisData>();
  other.server_url = testing::kTestUrl;
  engine.step();
  api().CallUpdateChipsAPI(-50);
  other.CallUpdateChipsAPI(-60);
  engine.advance_seconds(3);
  // Three seconds give both clients time to try, yet one post is out: claim_sender() gives the
  // second one nothing while the first holds its claim.
  ASSERT_EQ(http.pending().size(), 1u);
  EXPECT_EQ(last().field("Chips"), "-50");
  answer(outcome_reply("applied"));
  ASSERT_EQ(http.pending().size(), 1u);
  // The change made through the other client follows in queue order, whichever client made it.
  EXPECT_EQ(last().field("Chips"), "-60");
  answer(outcome_reply("applied"));
  engine.advance_seconds(3);
  EXPECT_EQ(http.posts().size(), 2u);
  EXPECT_TRUE(outbox->entries().empty());
}

// Counts how often the backing store is read.
class CountingOutbox : public MemoryOutboxStore {
 public:
  // Mutable, because load() is const and has to count.
  mutable int loads = 0;

 protected:
  std::vector<OutboxEntry> load() const override {
    ++loads;
    return MemoryOutboxStore::load();
  }
};

class CountingOutboxTest : public testing::AccountTest {
 protected:
  CountingOutboxTest() : AccountTest(std::make_unique<CountingOutbox>()) {}
  // The cast is valid because the constructor above hands the fixture a CountingOutbox.
  int loads() const { return static_cast<CountingOutbox&>(*outbox).loads; }
};

TEST_F(CountingOutboxTest, AWaitingUserDataRequestDoesNotReadTheStoreEveryFrame) {
  sign_in();
  api().CallUpdateChipsAPI(-50);
  api().GetUserData();
  // Taken after both calls, so the reads they cause are not counted.
  const int before = loads();
  engine.run_steps(500);  // ten seconds of frames while the change is out
  // One read is allowed for filling the cached list after the last change; the other frames must
  // use the copy.
  EXPECT_LE(loads() - before, 1);
  answer(outcome_reply("applied"));
  engine.step();
  EXPECT_EQ(last().field("method"), "GetUserData");
}

// A device whose store is a SQLite file; dropping it is a kill: nothing is
// flushed or closed beyond what every write already committed.
struct Device {
  explicit Device(const std::string& path) {
    auto store = std::make_unique<platform::SqlitePrefStore>(path);
    // The handle comes from the store before the engine takes it over; the store object itself
    // does not move.
    outbox = std::make_unique<SqliteOutboxStore>(store->database());
    engine.set_prefs(std::move(store));
    engine.device().pin_reachability(platform::Reachability::via_local_network);
    services->transport = &http;
    services->outbox = outbox.get();
    install_account_services(engine, services);
    engine.register_scene("Menu", [](platform::Scene& s) { testing::build_menu(s); });
    engine.load_scene("Menu");
  }
  WebApisData& api() { return *engine.scene()->find("Menu")->get_component<WebApisData>(); }

  platform::FakeTransport http;
  std::unique_ptr<SqliteOutboxStore> outbox;
  std::shared_ptr<AccountServices> services = std::make_shared<AccountServices>();
  // Declared last, so destroyed first: the scene and its client go while the transport, the outbox
  // and the services still exist.
  platform::Engine engine;
};

TEST(OutboxRestartTest, ChangesMadeOfflineGoOutOnceAfterARestart) {
  const std::string path = temp_db("restart.db");
  std::vector<std::string> ids;
  {
    auto d = std::make_unique<Device>(path);
    d->engine.prefs().set_string("PlayerID", "P1");
    d->engine.prefs().set_string("Token", "tok-P1");
    d->engine.step();
    for (int i = 1; i <= 10; ++i) d->api().CallUpdateChipsAPI(-i);
    // The one post that went out fails, so the ten changes are still in the file when the device
    // is dropped.
    d->http.fail(0);
    d->engine.step();
    ASSERT_EQ(d->outbox->entries().size(), 10u);
    // Kept to prove after the restart that the stored ids are used and no new ones are made.
    for (auto& e : d->outbox->entries()) ids.push_back(e.request_id);
  }
  Device d(path);
  d.engine.step();  // first frame: the first check finds the leftovers
  std::vector<std::string> sent;
  for (int i = 1; i <= 10; ++i) {
    // One more post per round: the next change goes out only after the one before it was answered.
    ASSERT_EQ(d.http.posts().size(), static_cast<size_t>(i));
    auto& post = d.http.post(i - 1);
    EXPECT_EQ(post.field("Chips"), std::to_string(-i));
    EXPECT_EQ(post.field("Token"), "tok-P1");
    sent.push_back(post.field("RequestID"));
    d.http.reply(i - 1, outcome_reply("applied"));
    d.engine.step();
  }
  // Same ids in the same order, each once: nothing was lost, repeated or moved by the restart.
  EXPECT_EQ(sent, ids);
  EXPECT_TRUE(d.outbox->entries().empty());
}

}  // namespace
}  // namespace account
