// poker-accounts as the game's client meets it: a real service on loopback,
// on SQLite and (with POKER_TEST_PG_URL) on PostgreSQL.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "services/accounts/schema.h"
#include "services/accounts/security.h"
#include "services/accounts/test_server.h"

namespace accounts::testing {
namespace {

// An account's id and session token, kept as the text they had in a reply, ready to be pasted into
// a form body. Tests also build mismatched pairs by hand, such as {ann.id, bob.token}, to ask for
// one player with another's token.
struct Player {
  std::string id;
  std::string token;
};

// The test parameter is the name of a database backend, so a TEST_P body here runs once for each
// name that backends() returns. The fixture itself holds no server: a test makes its own, so
// accounts and limit counters don't carry over from one test to the next.
class AccountsTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Starts a service on this run's backend; args are extra service options, with an option and its
  // value as separate strings, such as "--login-failures", "3". The caller owns the server, and it
  // goes when the pointer does.
  std::unique_ptr<TestServer> serve(std::vector<std::string> args = {}) {
    return std::make_unique<TestServer>(GetParam(), std::move(args));
  }

  // Registers through the public request and returns what the reply gave. The checks are EXPECTs
  // because gtest's ASSERT macros only work in functions that return void. Registrations made here
  // count against the client's limit, which matters in tests that set --registrations-per-client.
  static Player registered(TestServer& s, const std::string& email,
                           const std::string& password = "pw 1", const std::string& name = "ann") {
    Reply r = s.post("method=registration&Email=" + enc(email) + "&Username=" + enc(name) +
                     "&Password=" + enc(password));
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_TRUE(r.has_data()) << r.body;
    return {r.data().at("PlayerID").get<std::string>(), r.data().at("Token").get<std::string>()};
  }

  // Sends a change relative to the balance, so -50 pays 50 chips. An empty request_id leaves the
  // RequestID field out altogether, and the change is then applied each time it is sent. The id
  // goes in without percent-encoding, so pass only characters that need none.
  static Reply chips(TestServer& s, const Player& p, int delta,
                     const std::string& request_id = "") {
    return s.post("method=UpdateChips&PlayerID=" + p.id + "&Chips=" + std::to_string(delta) +
                  "&Token=" + p.token + (request_id.empty() ? "" : "&RequestID=" + request_id));
  }

  // Counter "1" raises HandsPlayed and "2" raises HandsWon. An empty counter leaves the field out,
  // which the service answers with the reason bad_counter, not as a malformed request.
  static Reply count(TestServer& s, const Player& p, const std::string& counter,
                     const std::string& request_id = "") {
    return s.post("method=UpdateGameCount&PlayerID=" + p.id +
                  (counter.empty() ? "" : "&Counter=" + counter) + "&Token=" + p.token +
                  (request_id.empty() ? "" : "&RequestID=" + request_id));
  }

  // Tests call this after a change to read the stored values back, so that a reply which merely
  // claims the right balance isn't enough. It also serves as the check of whether a session token
  // still works.
  static Reply user_data(TestServer& s, const Player& p) {
    return s.post("method=GetUserData&PlayerId=" + p.id + "&Token=" + p.token);
  }

  // Lets a test compare a value without caring whether the JSON holds it as a string or a number:
  // "5000" and 5000 both become 5000. Without the string case, dump() would keep the quotation
  // marks.
  static std::string text(const nlohmann::json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  // The file name is kept beside the text because the password reset test looks for it in the
  // service's log.
  struct Mail {
    std::string file;  // name in the outbox
    std::string text;
  };
  // The mails in the outbox once there are at least n (mail goes out after
  // the reply), and after a short grace for any beyond n.
  static std::vector<Mail> mails(TestServer& s, size_t n) {
    namespace fs = std::filesystem;
    std::vector<Mail> out;
    auto read_all = [&] {
      // The lambda runs many times while polling; without the clear, a mail already seen would be
      // listed again on each pass.
      out.clear();
      // The folder may not be there yet, and iterating over a missing one would throw.
      if (!fs::exists(s.outbox())) return;
      // Directory order is unspecified, so the result's order says nothing about which mail was
      // sent first.
      for (auto& e : fs::directory_iterator(s.outbox())) {
        std::stringstream text;
        text << std::ifstream(e.path()).rdbuf();
        out.push_back({e.path().filename().string(), text.str()});
      }
    };
    // Waits up to 300 times 10 ms, about three seconds. On a timeout the function still returns
    // what it found, so callers have to check the number of mails themselves.
    for (int i = 0; i < 300 && out.size() < n; ++i) {
      read_all();
      if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Reads once more after the pause, so a mail beyond n shows up in the result and breaks the
    // caller's count.
    read_all();
    return out;
  }

  // Returns the 64 lowercase hex digits after "reset?token=" in the mail's link, or an empty
  // string if there is no such link. The match is copied into the returned string, so it doesn't
  // depend on the mail text afterwards.
  static std::string reset_token(const std::string& mail) {
    std::smatch m;
    if (!std::regex_search(mail, m, std::regex("reset\\?token=([0-9a-f]{64})"))) return "";
    return m[1];
  }
};

// Registers, logs in and registers again, to show that the profile was stored and that a second
// registration for the address gets neither data nor a token.
TEST_P(AccountsTest, RegistrationCreatesTheStartingProfileAndRefusesATakenAddress) {
  auto s = serve();
  Reply r = s->post("method=registration&Email=ann%40example.test&Username=Ann&Password=pw");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.message().find("already"), std::string::npos);
  EXPECT_EQ(text(r.data().at("Username")), "Ann");
  EXPECT_FALSE(text(r.data().at("PlayerID")).empty());
  EXPECT_TRUE(std::regex_match(text(r.data().at("Token")), std::regex("[0-9a-f]{64}")));

  Reply login = s->post("method=login&Email=ann%40example.test&Password=pw");
  ASSERT_NE(login.message().find("successful"), std::string::npos) << login.body;
  // The values a new account has to start with. They are written as text and compared through
  // text(), so the test holds whichever JSON type the service picks for a number.
  const std::map<std::string, std::string> expected = {
      {"Username", "Ann"}, {"PlayerID", text(r.data().at("PlayerID"))},
      {"AvtarId", "0"},    {"Chips", "5000"},
      {"Star", "0"},       {"Gender", "Male"},
      {"Age", "25"},       {"HandsPlayed", "0"},
      {"HandsWon", "0"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(text(login.data().at(key)), value) << key;
  EXPECT_TRUE(login.data().contains("Token"));

  // The address differs from the first only in its capitals, ANN for ann, so this also checks that
  // letter case doesn't make a new account.
  Reply again = s->post("method=registration&Email=ANN%40example.test&Username=Bob&Password=x");
  EXPECT_EQ(again.status, 200u);
  EXPECT_NE(again.message().find("already"), std::string::npos) << again.body;
  EXPECT_FALSE(again.has_data());
}

// Covers both ways to fail, a known address with a wrong password and an unknown address with a
// password that is right for someone else, before the one login that has to work.
TEST_P(AccountsTest, LoginSucceedsOnlyWithTheRightPassword) {
  auto s = serve();
  registered(*s, "bo@example.test", "right");
  for (std::string body : {"method=login&Email=bo%40example.test&Password=wrong",
                           "method=login&Email=nobody%40example.test&Password=right"}) {
    Reply r = s->post(body);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.message().find("successful"), std::string::npos) << r.body;
    // Leaves out the first letter so that "Successful" with a capital is caught as well as
    // "successful".
    EXPECT_EQ(r.message().find("uccessful"), std::string::npos) << r.body;
    EXPECT_FALSE(r.has_data());
  }
  EXPECT_EQ(s->post("method=login&Email=bo%40example.test&Password=right").message(),
            "Login successful");
}

// Tries each kind of bad token on four requests that name a player, then reads the profile back to
// see that none of them took effect.
TEST_P(AccountsTest, RequestsNamingAPlayerNeedThatPlayersToken) {
  auto s = serve();
  Player ann = registered(*s, "ann@example.test");
  Player bob = registered(*s, "bob@example.test");
  struct Case {
    const char* what;
    std::string token_field;
  };
  // These fail for different reasons: the field is absent, the token has the right length but
  // belongs to no session, it is a live session of bob's, or it is too short to be a token at all.
  const std::vector<Case> bad = {{"no token", ""},
                                 {"a made-up token", "&Token=" + std::string(64, 'a')},
                                 {"another player's token", "&Token=" + bob.token},
                                 {"a token of the wrong shape", "&Token=xyz"}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    Reply get = s->post("method=GetUserData&PlayerId=" + ann.id + c.token_field);
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(get.message(), "Invalid or expired session token");
    EXPECT_FALSE(get.has_data());
    Reply upd = s->post("method=UpdateProfile&PlayerID=" + ann.id +
                        "&Username=Eve&Age=40&Avtar=2&Gender=Female" + c.token_field);
    EXPECT_EQ(upd.message(), "Invalid or expired session token");
    EXPECT_FALSE(upd.has_data());
    // Chip and counter requests report a refusal in the data, as Outcome and Reason, while the two
    // profile requests above report it in the message and carry no data.
    Reply ch = s->post("method=UpdateChips&PlayerID=" + ann.id + "&Chips=-50" + c.token_field);
    EXPECT_EQ(ch.data().at("Outcome"), "refused");
    EXPECT_EQ(ch.data().at("Reason"), "bad_token");
    Reply gc = s->post("method=UpdateGameCount&PlayerID=" + ann.id + "&Counter=1" + c.token_field);
    EXPECT_EQ(gc.data().at("Outcome"), "refused");
    EXPECT_EQ(gc.data().at("Reason"), "bad_token");
  }
  // Had one of the four rounds got through, the chips would be below 5000, the name Eve or
  // HandsPlayed above 0.
  Reply good = user_data(*s, ann);
  EXPECT_EQ(good.message(), "Get Data of given Player");
  EXPECT_EQ(text(good.data().at("Chips")), "5000");
  EXPECT_EQ(text(good.data().at("Username")), "ann");
  EXPECT_EQ(text(good.data().at("HandsPlayed")), "0");

  // The token is live, but the id belongs to nobody, so ann's data must not come back for it.
  Reply unknown = s->post("method=GetUserData&PlayerId=999999&Token=" + ann.token);
  EXPECT_NE(unknown.message(), "Get Data of given Player");
  EXPECT_FALSE(unknown.has_data());
  // The user-data request spells the id "PlayerId"; "PlayerID" is a missing field.
  EXPECT_EQ(s->post("method=GetUserData&PlayerID=" + ann.id + "&Token=" + ann.token).status, 400u);
}

TEST_P(AccountsTest, LogoutEndsThatSessionAndAnswersAlike) {
  auto s = serve();
  Player ann = registered(*s, "ann@example.test", "pw");
  Reply second = s->post("method=login&Email=ann%40example.test&Password=pw");
  // The same account with a second session, used to show that logging out ends one session and not
  // the player's others.
  Player ann_elsewhere{ann.id, second.data().at("Token").get<std::string>()};
  Player bob = registered(*s, "bob@example.test");
  auto logout = [&](const Player& p) {
    return s->post("method=Logout&PlayerID=" + p.id + "&Token=" + p.token);
  };
  // The whole body is compared, not just the message, so a logout that ended nothing can't be told
  // from one that did.
  const std::string ok = R"({"status":"ok","message":"Logged out"})";
  EXPECT_EQ(logout(ann).body, ok);
  EXPECT_EQ(user_data(*s, ann).message(), "Invalid or expired session token");
  EXPECT_EQ(text(chips(*s, ann, -10).data().at("Reason")), "bad_token");
  EXPECT_EQ(user_data(*s, ann_elsewhere).message(), "Get Data of given Player");
  // An ended, unknown or someone else's token: the same answer, nothing ended.
  EXPECT_EQ(logout(ann).body, ok);
  EXPECT_EQ(logout({ann.id, std::string(64, 'c')}).body, ok);
  EXPECT_EQ(logout({ann.id, bob.token}).body, ok);
  // Bob's token was sent with ann's id just above; it has to match the named player to be ended,
  // so bob is still logged in.
  EXPECT_EQ(user_data(*s, bob).message(), "Get Data of given Player");
  // A missing PlayerID is a malformed request, unlike a wrong token, and so gets 400 instead of
  // the uniform answer.
  EXPECT_EQ(s->post("method=Logout&Token=" + bob.token).status, 400u);
}

TEST_P(AccountsTest, ProfileUpdateAnswersWithTheStoredProfile) {
  auto s = serve();
  Player p = registered(*s, "cy@example.test");
  // The plus sign in Cy+Two is form encoding for a space, hence the expected name "Cy Two". The
  // avatar goes in as Avtar and comes back as AvtarId.
  Reply r = s->post("method=UpdateProfile&PlayerID=" + p.id +
                    "&Username=Cy+Two&Age=30&Avtar=3&Gender=Female&Token=" + p.token);
  ASSERT_TRUE(r.has_data()) << r.body;
  EXPECT_EQ(text(r.data().at("PlayerID")), p.id);
  EXPECT_EQ(text(r.data().at("Username")), "Cy Two");
  EXPECT_EQ(text(r.data().at("AvtarId")), "3");
  EXPECT_EQ(text(r.data().at("Gender")), "Female");
  EXPECT_EQ(text(r.data().at("Age")), "30");
  // A separate read shows that the reply above described what was stored, and that a profile
  // update leaves the chips alone.
  Reply d = user_data(*s, p);
  EXPECT_EQ(text(d.data().at("AvtarId")), "3");
  EXPECT_EQ(text(d.data().at("Chips")), "5000");
}

TEST_P(AccountsTest, ARepeatedChipChangeIsAppliedOnce) {
  auto s = serve();
  Player p = registered(*s, "dee@example.test");
  // The balance goes from 5000 to 4950. The retry below has to report that same 4950 and not 4900.
  Reply first = chips(*s, p, -50, "boot-1");
  EXPECT_EQ(first.data().at("Outcome"), "applied");
  EXPECT_EQ(text(first.data().at("Chips")), "4950");
  Reply again = chips(*s, p, -50, "boot-1");
  EXPECT_EQ(again.data().at("Outcome"), "already_applied");
  EXPECT_EQ(text(again.data().at("Chips")), "4950");
  EXPECT_EQ(text(user_data(*s, p).data().at("Chips")), "4950");

  // Without a RequestID every change counts.
  chips(*s, p, 100);
  chips(*s, p, 100);
  // 4950 plus two changes of 100 makes 5150; treating the second as a repeat of the first would
  // leave 5050.
  EXPECT_EQ(text(user_data(*s, p).data().at("Chips")), "5150");

  // The amount itself fits in 32 bits, so the request is well formed. It is the sum, 5150 +
  // 2147483647, that passes the 32-bit maximum, so the answer is a refusal with a reason and not a
  // 400.
  Reply too_much = chips(*s, p, 2147483647);
  EXPECT_EQ(too_much.data().at("Outcome"), "refused");
  EXPECT_EQ(too_much.data().at("Reason"), "out_of_range");
  EXPECT_EQ(text(user_data(*s, p).data().at("Chips")), "5150");

  // A live token with an id that no account has: the reason has to be unknown_player, not
  // bad_token.
  Player ghost{"424242", p.token};
  Reply unknown = chips(*s, ghost, 10);
  EXPECT_EQ(unknown.data().at("Reason"), "unknown_player");
}

// Goes down to exactly zero and then tries one chip more, to pin the edge between a payment that
// fits and one that doesn't.
TEST_P(AccountsTest, APaymentBeyondTheBalanceIsRefusedAsInsufficientChips) {
  auto s = serve();
  Player p = registered(*s, "sal@example.test");
  auto reason = [](const Reply& r) { return text(r.data().at("Reason")); };
  Reply over = chips(*s, p, -6000);
  EXPECT_EQ(text(over.data().at("Outcome")), "refused");
  EXPECT_EQ(reason(over), "insufficient_chips");
  EXPECT_EQ(text(user_data(*s, p).data().at("Chips")), "5000");
  // Paying out the whole balance is allowed: 5000 - 5000 leaves 0. One more chip is then refused.
  EXPECT_EQ(text(chips(*s, p, -5000).data().at("Chips")), "0");
  EXPECT_EQ(reason(chips(*s, p, -1, "pay-1")), "insufficient_chips");
  // Raises the balance to 10, so that the retry of pay-1 below would fit if it were judged afresh.
  EXPECT_EQ(text(chips(*s, p, 10).data().at("Chips")), "10");
  // The refusal is that request's outcome: its retry stays refused.
  EXPECT_EQ(reason(chips(*s, p, -1, "pay-1")), "insufficient_chips");
  EXPECT_EQ(text(user_data(*s, p).data().at("Chips")), "10");
}

// Walks one player through retries, conflicts and refusals. An id is bound to its operation and
// its amount or counter, and its first outcome holds whatever the balance does later.
TEST_P(AccountsTest, EachRequestIDHasOneStableOutcomePerPlayerAndOperation) {
  auto s = serve();
  Player p = registered(*s, "rex@example.test");
  // Joins outcome and reason into one string to compare, such as "refused/conflict". Reason is
  // read with at(), so it has to be there on success too; it is then empty, which gives
  // "applied/".
  auto outcome = [](const Reply& r) {
    return text(r.data().at("Outcome")) + "/" + text(r.data().at("Reason"));
  };
  // One id for a hand counter and a chip change: two operations, two outcomes.
  EXPECT_EQ(outcome(count(*s, p, "1", "hand-7")), "applied/");
  Reply first = chips(*s, p, -100, "hand-7");
  EXPECT_EQ(outcome(first), "applied/");
  EXPECT_EQ(text(first.data().at("Chips")), "4900");
  // A retry gets the first outcome; the same id asking for more is a conflict.
  Reply again = chips(*s, p, -100, "hand-7");
  EXPECT_EQ(outcome(again), "already_applied/");
  EXPECT_EQ(text(again.data().at("Chips")), "4900");
  EXPECT_EQ(outcome(count(*s, p, "1", "hand-7")), "already_applied/");
  EXPECT_EQ(outcome(chips(*s, p, -200, "hand-7")), "refused/conflict");
  EXPECT_EQ(outcome(count(*s, p, "2", "hand-7")), "refused/conflict");
  // A refusal is an outcome too: the retry stays refused once it would fit.
  const int big = 2147483647 - 4000;  // fits only below a balance of 4000
  // At a balance of 4900 the sum would be 2147484547, which is 900 over the 32-bit maximum. After
  // pay-1 the balance is 3900 and the sum would be 2147483547, which fits, yet the retry has to
  // stay refused.
  EXPECT_EQ(outcome(chips(*s, p, big, "big-1")), "refused/out_of_range");
  EXPECT_EQ(outcome(chips(*s, p, -1000, "pay-1")), "applied/");
  EXPECT_EQ(outcome(chips(*s, p, big, "big-1")), "refused/out_of_range");
  // An unknown counter counts nothing, and so does its retry.
  EXPECT_EQ(outcome(count(*s, p, "7", "odd-1")), "applied/bad_counter");
  EXPECT_EQ(outcome(count(*s, p, "7", "odd-1")), "already_applied/bad_counter");
  EXPECT_EQ(outcome(count(*s, p, "1", "odd-1")), "refused/conflict");
  // A refusal for the token is not an outcome: with the token the id applies.
  Player no_token{p.id, std::string(64, 'b')};
  EXPECT_EQ(outcome(chips(*s, no_token, 10, "late-1")), "refused/bad_token");
  // A request with a bad token must not use up its id, otherwise anyone could spoil ids for a
  // player whose token they lack.
  EXPECT_EQ(outcome(chips(*s, p, 10, "late-1")), "applied/");
  Reply d = user_data(*s, p);
  // 5000 - 100 - 1000 + 10 = 3910. The retries, the conflicts and both attempts at big-1 add
  // nothing.
  EXPECT_EQ(text(d.data().at("Chips")), "3910");
  EXPECT_EQ(text(d.data().at("HandsPlayed")), "1");
  EXPECT_EQ(text(d.data().at("HandsWon")), "0");
}

TEST_P(AccountsTest, RequestIDsPastTheMemoryBoundStillGetTheirFirstOutcome) {
  // Two ids in memory at most (SQLite); the others are looked up on disk.
  auto s = serve({"--request-ids-in-memory", "2"});
  Player p = registered(*s, "wes@example.test");
  // Change c0 leaves 5001 and c9 leaves 5010, so change i has the balance 5001 + i as its first
  // outcome. Ten ids are far more than the two allowed in memory.
  for (int i = 0; i < 10; ++i) chips(*s, p, 1, "c" + std::to_string(i));
  // Uses the id c0 for a hand counter as well, so the lookup beyond the memory bound also has to
  // keep the two operations apart.
  count(*s, p, "1", "c0");
  // Sends only retries and a conflict, so it changes nothing and can run again after the restart
  // with the same expectations. The balance is still 5010 at its end.
  auto check = [&] {
    for (int i = 0; i < 10; ++i) {
      Reply r = chips(*s, p, 1, "c" + std::to_string(i));
      EXPECT_EQ(text(r.data().at("Outcome")), "already_applied") << i;
      EXPECT_EQ(text(r.data().at("Chips")), std::to_string(5001 + i)) << i;
    }
    EXPECT_EQ(text(chips(*s, p, 2, "c3").data().at("Reason")), "conflict");
    EXPECT_EQ(text(count(*s, p, "1", "c0").data().at("Outcome")), "already_applied");
    EXPECT_EQ(text(user_data(*s, p).data().at("Chips")), "5010");
  };
  check();
  // After a restart nothing is left in the process's memory, so the second check has to be
  // answered from the database.
  s->stop();
  s->start();
  check();
}

// Builds a database as schema version 1 left it, with two applied requests, and checks that the
// service still honours them after bringing the schema up to date.
TEST_P(AccountsTest, RequestIDsKeptByTheFirstSchemaAnswerAsBefore) {
  init_crypto();
  // The test makes the token itself because the hash of it has to be in the sessions row that the
  // setup inserts.
  const std::string token = new_token();
  auto s = std::make_unique<TestServer>(GetParam(), std::vector<std::string>{}, [&](TestServer& t) {
    // The schema text differs between the two databases, so the first migration is taken from the
    // list for the backend under test.
    Dialect d = GetParam() == "sqlite" ? Dialect::sqlite : Dialect::postgresql;
    // Applies only migration 1 and records it as done, so the service finds version 1 and
    // continues from there. The old-c row carries a balance, 5100, and has a ledger entry of 100
    // chips; old-h has NULL for a balance, as a hand counter changes no chips.
    t.run_sql(
        "CREATE TABLE schema_migrations (version BIGINT PRIMARY KEY, applied_at BIGINT NOT "
        "NULL);" +
        schema_migrations(d).at(0) +
        "INSERT INTO schema_migrations VALUES (1, 0);"
        "INSERT INTO accounts (id, email, email_key, username, password_hash, chips, star, "
        "avatar, gender, age, hands_played, hands_won, created_at) VALUES (1, 'old@x.test', "
        "'old@x.test', 'old', 'x', 5100, 0, 0, 'Male', 25, 1, 0, 0);"
        "INSERT INTO sessions VALUES ('" +
        token_hash(token) +
        "', 1, 4000000000);"
        "INSERT INTO ledger (player_id, delta, balance_after, request_id, at) VALUES (1, "
        "100, 5100, 'old-c', 0);"
        "INSERT INTO applied_requests VALUES (1, 'old-c', 5100, 0), (1, 'old-h', NULL, 0);");
  });
  // The id and token match the rows inserted above, so no registration or login is needed.
  Player p{"1", token};
  Reply again = chips(*s, p, 100, "old-c");
  EXPECT_EQ(text(again.data().at("Outcome")), "already_applied");
  EXPECT_EQ(text(again.data().at("Chips")), "5100");
  // The old request row holds no amount. That 50 differs from the original 100 can only be seen
  // from the ledger entry with the same id.
  EXPECT_EQ(text(chips(*s, p, 50, "old-c").data().at("Reason")), "conflict");
  EXPECT_EQ(text(count(*s, p, "1", "old-h").data().at("Outcome")), "already_applied");
  // The ids of the two operations no longer share one namespace.
  EXPECT_EQ(text(chips(*s, p, 1, "old-h").data().at("Outcome")), "applied");
  // Only the one chip under old-h was new: 5100 + 1. The retry of old-c added nothing.
  EXPECT_EQ(text(user_data(*s, p).data().at("Chips")), "5101");
}

// Four connections change one balance at the same time. A lost update or an id applied twice would
// both show in the final sum.
TEST_P(AccountsTest, ChangesSentTogetherForOnePlayerAllCount) {
  auto s = serve();
  Player p = registered(*s, "eli@example.test");
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      Connection c(s->port());
      // With i % 20, the last five rounds send ids 0 to 4 of this thread again, so 25 requests
      // carry 20 distinct ids. The thread number in the id keeps the four senders' ids apart.
      for (int i = 0; i < 25; ++i)
        c.post("method=UpdateChips&PlayerID=" + p.id + "&Chips=1&Token=" + p.token +
               "&RequestID=t" + std::to_string(t) + "-" + std::to_string(i % 20));
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(text(user_data(*s, p).data().at("Chips")), "5080");  // 4 x 20 distinct ids
}

// Plays a small league with a minimum of three hands and a board of three places, so that the
// minimum, the order, the tie and the cut-off each decide something.
TEST_P(AccountsTest, HandCountersFeedTheLeaderboard) {
  auto s = serve({"--leaderboard-min-hands", "3", "--leaderboard-size", "3"});
  // The user name is the part of the address before the @, which is what the board is compared by
  // below. The counts go without request ids, so each call adds one.
  auto play = [&](const std::string& email, int played, int won) {
    Player p = registered(*s, email, "pw", email.substr(0, email.find('@')));
    for (int i = 0; i < played; ++i) count(*s, p, "1");
    for (int i = 0; i < won; ++i) count(*s, p, "2");
    return p;
  };
  Player a = play("ann@x.test", 3, 2);  // 66.7
  Player b = play("bob@x.test", 4, 1);  // 25 before the checks below
  play("cat@x.test", 2, 2);             // too few hands
  play("dan@x.test", 6, 4);             // 66.7 too, with more hands won than ann
  play("eve@x.test", 5, 0);             // 0: beyond the three entries

  Reply d = user_data(*s, a);
  EXPECT_EQ(text(d.data().at("HandsPlayed")), "3");
  EXPECT_EQ(text(d.data().at("HandsWon")), "2");

  // A counter that doesn't exist is accepted and counts nothing. If bob's 7 or his missing counter
  // had been counted as a hand, he would have more than the 5 hands expected below.
  Reply odd = count(*s, b, "7");
  EXPECT_EQ(odd.data().at("Outcome"), "applied");
  EXPECT_EQ(odd.data().at("Reason"), "bad_counter");
  EXPECT_EQ(count(*s, b, "").data().at("Reason"), "bad_counter");
  EXPECT_EQ(count(*s, b, "1", "deal-9").data().at("Outcome"), "applied");
  EXPECT_EQ(count(*s, b, "1", "deal-9").data().at("Outcome"), "already_applied");
  EXPECT_EQ(text(user_data(*s, b).data().at("HandsPlayed")), "5");  // bob: 1 of 5, 20
  EXPECT_EQ(text(user_data(*s, b).data().at("HandsWon")), "1");

  Reply board = s->post("method=GetLeaderBoard");
  ASSERT_TRUE(board.data().is_array()) << board.body;
  std::vector<std::string> names;
  for (const auto& e : board.data()) names.push_back(e.at("Username"));
  // Dan and ann both won two thirds of their hands; dan comes first with 4 hands won against 2.
  // Cat won all of hers but played only 2, and eve's rate of 0 falls behind bob's 20.
  EXPECT_EQ(names, (std::vector<std::string>{"dan", "ann", "bob"}));
  EXPECT_NEAR(std::stod(text(board.data()[0].at("Rate"))), 66.667, 0.01);
  EXPECT_NEAR(std::stod(text(board.data()[1].at("Rate"))), 66.667, 0.01);
  EXPECT_NEAR(std::stod(text(board.data()[2].at("Rate"))), 20.0, 0.01);
}

// Failures are counted twice, for the e-mail address and for the client's network address. The
// test fills both counts with the same three guesses and then checks each of them alone.
TEST_P(AccountsTest, FailedLoginsAreLimitedPerAddressAndPerClient) {
  auto s = serve({"--login-failures", "3"});
  registered(*s, "fay@example.test", "right");
  registered(*s, "gus@example.test", "right");
  for (int i = 0; i < 3; ++i) s->post("method=login&Email=fay%40example.test&Password=wrong");
  // The password is right this time, so only the limit can be the cause of the refusal.
  Reply blocked = s->post("method=login&Email=fay%40example.test&Password=right");
  EXPECT_EQ(blocked.message().find("successful"), std::string::npos) << blocked.body;
  EXPECT_FALSE(blocked.has_data());
  // The same client is held back for another address too...
  Reply other = s->post("method=login&Email=gus%40example.test&Password=right");
  EXPECT_EQ(other.message().find("successful"), std::string::npos) << other.body;
  // ...and the guessed address from another client.
  Connection elsewhere(s->port(), "127.0.0.2");
  Reply r = elsewhere.post("method=login&Email=fay%40example.test&Password=right");
  EXPECT_EQ(r.message().find("successful"), std::string::npos) << r.body;
  // Neither count is full here: nobody guessed at gus, and this client has only the one attempt on
  // fay behind it.
  EXPECT_NE(elsewhere.post("method=login&Email=gus%40example.test&Password=right")
                .message()
                .find("successful"),
            std::string::npos);
}

// Checks that tries still being hashed count towards the limit. If only finished failures counted,
// all 24 could pass the limit before the first one was recorded.
TEST_P(AccountsTest, ABurstOfWrongPasswordsIsHeldToTheLimit) {
  // Slow hashing: the whole burst is in before the first check ends.
  auto s = serve({"--login-failures", "3", "--pwhash-mem-kib", "16384", "--pwhash-ops", "2"});
  registered(*s, "jo@example.test", "right");
  constexpr int kBurst = 24;
  // A reply about a wrong password means the password was really checked; any other message is
  // counted as held back.
  std::atomic<int> checked{0}, held{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < kBurst; ++i)
    burst.emplace_back([&] {
      Connection c(s->port());
      std::string m = c.post("method=login&Email=jo%40example.test&Password=wrong").message();
      (m == "Wrong e-mail address or password" ? checked : held)++;
    });
  for (auto& t : burst) t.join();
  // The number has to be exact: more than 3 would be guesses beyond the limit, fewer would mean
  // that allowed tries were turned away.
  EXPECT_EQ(checked, 3);
  EXPECT_EQ(held, kBurst - 3);
}

TEST_P(AccountsTest, AStrangersGuessesLockTheOwnerOutOnlyBriefly) {
  // Only the window for the e-mail address is cut to one second. The window for the client keeps
  // its default, which is why the stranger is still refused at the end.
  auto s = serve({"--login-failures", "3", "--login-email-window-seconds", "1"});
  registered(*s, "kim@example.test", "right");
  Connection stranger(s->port(), "127.0.0.3");
  for (int i = 0; i < 3; ++i) stranger.post("method=login&Email=kim%40example.test&Password=x");
  // Just longer than the one-second window, so the address's failures have run out when the owner
  // tries.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // A different client address from the stranger's, so that only the count for the e-mail address
  // could hold the owner back.
  Connection owner(s->port(), "127.0.0.4");
  EXPECT_EQ(owner.post("method=login&Email=kim%40example.test&Password=right").message(),
            "Login successful");
  // The guessing client itself stays locked out for the whole window.
  EXPECT_EQ(stranger.post("method=login&Email=kim%40example.test&Password=right").message(),
            "Too many failed logins; try again later");
}

TEST_P(AccountsTest, AHashingOverloadIsAnswered503AndLeavesRoomForLogins) {
  // Slow hashing and a queue of two: registrations may hold one of them.
  auto s = serve({"--hash-queue", "2", "--pwhash-mem-kib", "32768", "--pwhash-ops", "2"});
  registered(*s, "taken@example.test", "pw");
  constexpr int kEach = 10;
  // Each reply adds to exactly one of the four counters. Anything unforeseen lands in other, which
  // has to stay 0.
  std::atomic<int> created{0}, busy{0}, taken{0}, other{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < 2 * kEach; ++i)
    burst.emplace_back([&, i] {
      Connection c(s->port(), "127.0.1." + std::to_string(i + 1));
      std::string email =
          i < kEach ? "new" + std::to_string(i) + "%40example.test" : "taken%40example.test";
      Reply r = c.post("method=registration&Email=" + email + "&Username=x&Password=pw");
      // The header has to be there as well: a 503 without Retry-After would be counted as other
      // and fail the test.
      if (r.status == 503 && r.headers.count("retry-after"))
        busy++;
      else if (r.status == 200 && r.has_data())
        created++;
      else if (r.status == 200 && r.message().find("already") != std::string::npos)
        taken++;
      else
        other++;
    });
  // A login in the middle of the burst still finds room in the queue.
  Connection c(s->port());
  // The login comes from a client that isn't part of the burst and needs a hash itself, so it
  // shows that registrations can't fill the queue.
  EXPECT_EQ(c.post("method=login&Email=taken%40example.test&Password=pw").message(),
            "Login successful");
  for (auto& t : burst) t.join();
  // A taken address is refused without hashing, so never as busy.
  EXPECT_EQ(taken, kEach);
  // At least one refusal is needed to show that the overload happened at all. How many there are
  // depends on timing, so only the sum of created and busy is fixed, at 10.
  EXPECT_GE(busy, 1);
  EXPECT_EQ(created + busy, kEach);
  EXPECT_EQ(other, 0);
}

TEST_P(AccountsTest, RegistrationsAreLimitedPerClientAddress) {
  auto s = serve({"--registrations-per-client", "2"});
  registered(*s, "one@example.test");
  registered(*s, "two@example.test");
  Reply third = s->post("method=registration&Email=three%40example.test&Username=x&Password=pw");
  // Going over this limit is answered with 200, a message and no data, unlike the 503 of a busy
  // service.
  EXPECT_EQ(third.status, 200u);
  EXPECT_FALSE(third.has_data()) << third.body;
  EXPECT_NE(third.message().find("Too many registrations"), std::string::npos) << third.body;
  // Every attempt counts, a taken address too; another client registers as usual.
  EXPECT_NE(s->post("method=registration&Email=one%40example.test&Username=x&Password=pw")
                .message()
                .find("Too many registrations"),
            std::string::npos);
  // Registers the address that was refused above, which also shows that the refused attempt left
  // no account behind.
  Connection elsewhere(s->port(), "127.0.0.6");
  EXPECT_TRUE(
      elsewhere.post("method=registration&Email=three%40example.test&Username=x&Password=pw")
          .has_data());
}

// Sends requests with one thing wrong in each and then checks that no chips moved, no account
// appeared and the service still runs.
TEST_P(AccountsTest, MalformedRequestsGet400AndChangeNothing) {
  auto s = serve();
  Player p = registered(*s, "hal@example.test");
  // A valid id and token, so that the cases using them can only fail for the fault named in the
  // case.
  const std::string who = "&PlayerID=" + p.id + "&Token=" + p.token;
  struct Case {
    const char* what;
    std::string body;
  };
  // The numbers sit one step outside the 32-bit range on either side: 2147483648 and -2147483649.
  // The RequestID a+b decodes to "a b", with a space in it. %ff is a byte that never occurs in
  // UTF-8, and %E2%80%AE and %E2%81%A6 are characters that change the direction of text.
  const std::vector<Case> cases = {
      {"body over 16 KiB", "method=UpdateChips" + who + "&Chips=1&pad=" + std::string(17000, 'x')},
      {"bad percent-encoding", "method=UpdateChips" + who + "&Chips=%zz1"},
      {"cut-off percent-encoding", "method=UpdateChips" + who + "&Chips=1%4"},
      {"text that is not UTF-8", "method=registration&Email=a%40b.c&Username=%ff&Password=x"},
      {"unknown method", "method=DropTables" + who},
      {"no method", "Chips=1" + who},
      {"missing field", "method=UpdateChips" + who},
      {"number over 32 bits", "method=UpdateChips" + who + "&Chips=2147483648"},
      {"number below 32 bits", "method=UpdateChips" + who + "&Chips=-2147483649"},
      {"number with letters", "method=UpdateChips" + who + "&Chips=12a"},
      {"fraction", "method=UpdateProfile" + who + "&Username=x&Age=1.5&Avtar=1&Gender=Male"},
      {"field given twice", "method=UpdateChips" + who + "&Chips=1&Chips=2"},
      {"bad RequestID", "method=UpdateChips" + who + "&Chips=1&RequestID=a+b"},
      {"not an e-mail address", "method=registration&Email=nobody&Username=x&Password=x"},
      {"empty user name", "method=registration&Email=x%40y.z&Username=&Password=x"},
      {"a right-to-left override in a user name",
       "method=registration&Email=x%40y.z&Username=ann%E2%80%AEnimda&Password=x"},
      {"a bidirectional isolate in a new user name",
       "method=UpdateProfile" + who + "&Username=%E2%81%A6x&Age=1&Avtar=1&Gender=Male"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new connection per case, so that one closed after a 400 can't disturb the next case.
    Connection conn(s->port());
    Reply r = conn.post(c.body);
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_FALSE(r.message().empty()) << r.body;
  }
  // Several cases carry Chips=1; if the service had acted on one before finding the fault, the
  // balance would no longer be 5000.
  EXPECT_EQ(text(user_data(*s, p).data().at("Chips")), "5000");
  EXPECT_NE(s->post("method=login&Email=x%40y.z&Password=x").message().find("Wrong"),
            std::string::npos);
  Reply health = Connection(s->port()).get("/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, "ok");
}

TEST_P(AccountsTest, StatsCountTheCommittedTransactionsForLoopbackClients) {
  auto s = serve();
  Player p = registered(*s, "ola@example.test");
  Connection c(s->port());
  Reply before = c.get("/stats");
  ASSERT_EQ(before.status, 200u) << before.body;
  for (int i = 0; i < 3; ++i) chips(*s, p, 1, "st-" + std::to_string(i));
  Reply after = c.get("/stats");
  // Only a lower bound: the test doesn't fix how many transactions the three changes take.
  EXPECT_GE(after.json.at("transactions").get<int>(),
            before.json.at("transactions").get<int>() + 1);
  // This number is exact, so the requests for /stats must not show up in the difference.
  EXPECT_EQ(after.json.at("requests").get<int>(), before.json.at("requests").get<int>() + 3);
}

// Follows a reset from the request through the mail and the web form to the new login, and checks
// on the way what the replies and the log give away.
TEST_P(AccountsTest, PasswordResetMailsALinkOnlyForRegisteredAddresses) {
  auto s = serve();
  Player p = registered(*s, "ida@example.test", "old password");
  Reply known = s->post("method=ForgetPassword&Email=ida%40example.test");
  Reply unknown = s->post("method=ForgetPassword&Email=nobody%40example.test");
  // Equal replies keep a caller from finding out which addresses have an account.
  EXPECT_EQ(known.message(), unknown.message());
  EXPECT_EQ(known.body, unknown.body);

  std::vector<Mail> sent = mails(*s, 1);
  // Two requests were made but only one mail may exist; mails() waits a little longer for a second
  // one before it returns.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].text.find("To: ida@example.test"), std::string::npos);
  std::string token = reset_token(sent[0].text);
  ASSERT_FALSE(token.empty());

  Connection web(s->port());
  // Opening the page must not use up the token, since the same token is posted afterwards.
  Reply page = web.get("/RududIzez/API/reset?token=" + token);
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("name=\"password\""), std::string::npos);
  // A mistyped confirmation is refused but leaves the token usable, as the next post with it has
  // to work.
  Reply mismatch =
      web.post("token=" + token + "&password=new+one&confirm=other", "/RududIzez/API/reset");
  EXPECT_EQ(mismatch.status, 400u);
  Reply done =
      web.post("token=" + token + "&password=new+one&confirm=new+one", "/RududIzez/API/reset");
  EXPECT_EQ(done.status, 200u) << done.body;
  // The token did its job above, so it is spent: a second use has to fail even though the link is
  // the same.
  Reply reused =
      web.post("token=" + token + "&password=third&confirm=third", "/RududIzez/API/reset");
  EXPECT_EQ(reused.status, 400u);

  EXPECT_EQ(s->post("method=login&Email=ida%40example.test&Password=old+password")
                .message()
                .find("successful"),
            std::string::npos);
  EXPECT_NE(s->post("method=login&Email=ida%40example.test&Password=new+one")
                .message()
                .find("successful"),
            std::string::npos);
  // The session came from the registration, before the reset. Setting a new password has to end
  // it, or someone who already got in could stay logged in.
  EXPECT_EQ(user_data(*s, p).message(), "Invalid or expired session token");

  // The log should say which file a mail went to without showing the secrets: neither the reset
  // token nor the session token may occur in a line.
  bool named_file = false;
  for (const std::string& line : s->log_lines()) {
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find(p.token), std::string::npos) << line;
    named_file = named_file || line.find(sent[0].file) != std::string::npos;
  }
  EXPECT_TRUE(named_file);
}

// Asks for two links and uses one. The other was never used, but it has to stop working once the
// password has changed.
TEST_P(AccountsTest, ANewPasswordEndsEveryOtherResetLink) {
  auto s = serve();
  registered(*s, "ivy@example.test", "old");
  for (int i = 0; i < 2; ++i) s->post("method=ForgetPassword&Email=ivy%40example.test");
  std::vector<Mail> sent = mails(*s, 2);
  ASSERT_EQ(sent.size(), 2u);
  Connection web(s->port());
  // It doesn't matter which mail was sent first; whichever link is posted first has to end the
  // other.
  const std::string first = reset_token(sent[0].text), second = reset_token(sent[1].text);
  EXPECT_EQ(web.post("token=" + first + "&password=new&confirm=new", "/RududIzez/API/reset").status,
            200u);
  EXPECT_EQ(
      web.post("token=" + second + "&password=evil&confirm=evil", "/RududIzez/API/reset").status,
      400u);
  // Shows that the refused second post left the password at "new" and didn't set "evil".
  EXPECT_EQ(s->post("method=login&Email=ivy%40example.test&Password=new").message(),
            "Login successful");
}

TEST_P(AccountsTest, ResetMailsAreLimitedPerAddressAndPerClientWithTheSameReply) {
  // The two limits are chosen so that each stops a different series below: 2 mails for one address
  // and 3 for one client.
  auto s = serve({"--reset-mails-per-email", "2", "--reset-mails-per-client", "3"});
  const std::vector<std::string> others = {"jon", "kay", "lee", "max", "ned"};
  registered(*s, "ida@example.test");
  for (const std::string& name : others) registered(*s, name + "@example.test");
  // Collects the bodies of all 25 requests. One entry in the set at the end means that a request
  // over a limit reads just like one that sent a mail.
  std::set<std::string> replies;
  for (int i = 0; i < 20; ++i)
    replies.insert(s->post("method=ForgetPassword&Email=ida%40example.test").body);
  // A fresh client address, so the 20 requests for ida don't count against this series. Five
  // different addresses are asked for once, which leaves only the client limit to stop any of
  // them.
  Connection elsewhere(s->port(), "127.0.0.5");
  for (const std::string& name : others)
    replies.insert(elsewhere.post("method=ForgetPassword&Email=" + name + "%40example.test").body);
  EXPECT_EQ(replies.size(), 1u);
  std::map<std::string, int> per_address;
  // 2 mails to ida and 3 to the others make the 5 to wait for. The grace period in mails() lets
  // any surplus mail arrive and be counted.
  for (const Mail& mail : mails(*s, 5)) {
    std::smatch to;
    ASSERT_TRUE(std::regex_search(mail.text, to, std::regex("To: ([^\\r]+)")));
    per_address[to[1]]++;
  }
  EXPECT_EQ(per_address["ida@example.test"], 2);
  int to_others = 0;
  // Looking up a name that got no mail adds it to the map with 0, so the sum needs no check for
  // missing names.
  for (const std::string& name : others) to_others += per_address[name + "@example.test"];
  EXPECT_EQ(to_others, 3);
}

// Kills the service while four clients send changes, starts it again and resends everything. An
// acknowledged change has to be found as applied, and no change may count twice.
TEST_P(AccountsTest, KillNineUnderLoadLosesNoAcknowledgedChipChange) {
  auto s = serve();
  constexpr int kSenders = 4;
  std::vector<Player> players;
  for (int i = 0; i < kSenders; ++i)
    players.push_back(registered(*s, "load" + std::to_string(i) + "@example.test"));

  std::atomic<int> acked_total{0};
  // One list per sender, made before the threads start. A thread touches only its own, so no lock
  // is needed, and the test reads them after the join.
  std::vector<std::vector<std::string>> sent(kSenders), acked(kSenders);
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t)
    senders.emplace_back([&, t] {
      try {
        Connection c(s->port());
        // The bound only keeps the loop finite; the usual end is the exception once the service is
        // gone.
        for (int i = 0; i < 100000; ++i) {
          std::string id = "k" + std::to_string(t) + "-" + std::to_string(i);
          // Noted before the request goes out, so that an id in flight when the service dies is
          // among those resent later.
          sent[t].push_back(id);
          Reply r = c.post("method=UpdateChips&PlayerID=" + players[t].id +
                           "&Chips=1&Token=" + players[t].token + "&RequestID=" + id);
          if (r.json.is_object() && r.data().at("Outcome") == "applied") {
            acked[t].push_back(id);
            acked_total++;
          }
        }
      } catch (const std::exception&) {
        // The service went away mid-request.
      }
    });
  while (acked_total < 400) std::this_thread::yield();
  // By now 400 changes have been acknowledged and the senders are still busy, so the kill falls
  // into ongoing work.
  s->kill9();
  for (auto& t : senders) t.join();

  s->start();
  for (int t = 0; t < kSenders; ++t) {
    std::set<std::string> was_acked(acked[t].begin(), acked[t].end());
    for (const std::string& id : sent[t]) {
      // An id without an acknowledgement may answer either way: the change may have been committed
      // before the reply was lost, or not at all. That is why only acknowledged ids are checked
      // for their outcome.
      Reply r = chips(*s, players[t], 1, id);
      if (was_acked.count(id)) {
        EXPECT_EQ(r.data().at("Outcome"), "already_applied") << id;
      }
    }
    // Every id sent is now applied exactly once.
    EXPECT_EQ(text(user_data(*s, players[t]).data().at("Chips")),
              std::to_string(5000 + sent[t].size()));
  }
}

// The counterpart to the kill: an orderly stop may turn requests away, but it must not commit a
// change and leave its sender without the answer.
TEST_P(AccountsTest, AStopAnswersTheRequestsInFlightItCommitted) {
  auto s = serve();
  constexpr int kSenders = 8;
  std::vector<Player> players;
  for (int i = 0; i < kSenders; ++i)
    players.push_back(registered(*s, "stop" + std::to_string(i) + "@example.test"));
  std::atomic<int> acked{0};
  // The id each sender sent last and whether an answer came for it.
  std::vector<std::string> last(kSenders);
  std::vector<bool> answered(kSenders, false);
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t)
    senders.emplace_back([&, t] {
      try {
        Connection c(s->port());
        for (int i = 0;; ++i) {
          last[t] = "s" + std::to_string(t) + "-" + std::to_string(i);
          answered[t] = false;
          Reply r = c.post("method=UpdateChips&PlayerID=" + players[t].id +
                           "&Chips=1&Token=" + players[t].token + "&RequestID=" + last[t]);
          answered[t] = r.status == 200 && text(r.data().at("Outcome")) == "applied";
          if (!answered[t]) return;  // 503: the service is stopping
          acked++;
        }
      } catch (const std::exception&) {
        // The connection closed: the service stopped.
      }
    });
  while (acked < 400) std::this_thread::yield();
  s->stop(SIGTERM);  // and it must exit 0
  for (auto& t : senders) t.join();
  s->start();
  for (int t = 0; t < kSenders; ++t) {
    if (answered[t]) continue;
    // Unanswered, so it must not have been committed either.
    EXPECT_EQ(text(chips(*s, players[t], 1, last[t]).data().at("Outcome")), "applied") << last[t];
  }
}

TEST_P(AccountsTest, AnInterruptAnswersTheLoginsInFlight) {
  // Slow hashing keeps the logins in flight while the signal comes.
  auto s = serve({"--pwhash-mem-kib", "65536", "--pwhash-ops", "4", "--hash-threads", "2"});
  registered(*s, "uma@example.test", "pw");
  std::vector<std::string> messages(3);
  std::vector<std::thread> logins;
  // Three logins for two hash threads, so not all of them can be hashed at the same time and the
  // stop has to see a waiting one through as well.
  for (size_t i = 0; i < messages.size(); ++i)
    logins.emplace_back([&, i] {
      try {
        Connection c(s->port());
        messages[i] = c.post("method=login&Email=uma%40example.test&Password=pw").message();
      } catch (const std::exception& e) {
        // Keeps the error text as the result, so a dropped connection shows up in the failed
        // comparison instead of ending the test program from within a thread.
        messages[i] = e.what();
      }
    });
  // Gives the logins time to reach the service before the signal. Sent too early, it could meet a
  // service without any login to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  s->stop(SIGINT);
  for (auto& t : logins) t.join();
  for (const std::string& m : messages) EXPECT_EQ(m, "Login successful");
}

TEST_P(AccountsTest, AtTheOpenFileLimitIdleConnectionsMakeRoomForNewOnes) {
  // Lowers the service's limit on open files to 96, so that the 150 connections below are more
  // than it can hold open.
  auto s = std::make_unique<TestServer>(GetParam(), std::vector<std::string>{},
                                        [](TestServer& t) { t.limit_open_files(96); });
  Player p = registered(*s, "vic@example.test");
  // More idle connections than descriptors, from many addresses.
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 150; ++i)
    idle.push_back(std::make_unique<Connection>(s->port(), "127.0.2." + std::to_string(i + 1)));
  // Served at once, not once idle connections time out a minute later.
  auto t0 = std::chrono::steady_clock::now();
  Connection late(s->port());
  EXPECT_EQ(late.post("method=GetUserData&PlayerId=" + p.id + "&Token=" + p.token).message(),
            "Get Data of given Player");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  size_t accept_lines = 0;
  for (const std::string& line : s->log_lines())
    accept_lines += line.find("accept failed") != std::string::npos;
  // Running out of descriptors may be logged, but not for each new attempt, or a full service
  // would flood its log.
  EXPECT_LE(accept_lines, 2u);
}

TEST_P(AccountsTest, ConnectionsPerClientAddressAreCapped) {
  auto s = serve({"--max-connections-per-client", "3"});
  // The connections have to stay open to count against the cap, so the vector keeps them alive.
  std::vector<std::unique_ptr<Connection>> mine;
  for (int i = 0; i < 3; ++i) {
    mine.push_back(std::make_unique<Connection>(s->port(), "127.0.0.7"));
    // Waiting for an answer makes sure the service has taken in this connection before the next
    // one is opened.
    EXPECT_EQ(mine.back()->get("/health").status, 200u);
  }
  Connection fourth(s->port(), "127.0.0.7");
  // The refusal shows on the first request and not in the constructor, because the system can
  // complete a TCP connection before the service has looked at it.
  EXPECT_THROW(fourth.get("/health"), std::exception);
  EXPECT_EQ(Connection(s->port(), "127.0.0.8").get("/health").status, 200u);
  mine.pop_back();
  // The closed connection's place is free again (once the service saw it go).
  bool served = false;
  // Tries again after a failure, with a 10 ms pause, up to 100 times. The service learns of the
  // closed connection on its own time, so a first refusal is no error.
  for (int i = 0; i < 100 && !served; ++i) {
    try {
      served = Connection(s->port(), "127.0.0.7").get("/health").status == 200;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(served);
}

// What an operator meets at start: settings refused with a clear line, the
// start line, the files the service makes.
TEST(AccountsStartTest, BadSettingsAreRefusedWithALineThatSaysWhy) {
  // A service that is already running provides the occupied port and a mail folder for the cases.
  TestServer running("sqlite");
  const std::string busy = "127.0.0.1:" + std::to_string(running.port());
  const std::string scratch = "sqlite:" + running.outbox() + "/../scratch.db";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  // The code is the expected exit status: 105 for a log level that isn't in the list, 2 for a port
  // over 65535, and 1 where the setting reads well but the folder is missing or the port is taken.
  // The text has to occur somewhere in the output.
  const std::vector<Case> cases = {
      {"an unknown log level", {"--log-level", "loud"}, 105, "--log-level: loud not in"},
      {"a database folder that does not exist",
       {"--listen", "127.0.0.1:0", "--db", "sqlite:/no/such/folder/a.db"},
       1,
       "the folder /no/such/folder of the database does not exist"},
      {"a port in use",
       {"--listen", busy},
       1,
       "cannot listen on " + busy + ": Address already in use"},
      {"a port out of range", {"--listen", "127.0.0.1:70000"}, 2, "port up to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    // The mail folder is given in every case, so that a missing mail setting can't be the reason
    // for the refusal.
    args.insert(args.end(), {"--mail-outbox", running.outbox()});
    Exit e = run_accounts(args);
    EXPECT_EQ(e.code, c.code) << e.output;
    EXPECT_NE(e.output.find(c.says), std::string::npos) << e.output;
  }
}

TEST(AccountsStartTest, TheStartLineNamesTheDatabaseAndTheMailFolderAndTheFilesArePrivate) {
  TestServer s("sqlite");
  std::string db_file;
  for (const std::string& line : s.log_lines())
    if (line.find("listening on") != std::string::npos) {
      std::smatch m;
      // Takes the file's path from the start line itself, up to a semicolon, so the test also
      // fixes that part of the line's wording.
      ASSERT_TRUE(std::regex_search(line, m, std::regex("database sqlite:(\\S+);"))) << line;
      db_file = m[1];
      EXPECT_NE(line.find("mail into the folder " + s.outbox()), std::string::npos) << line;
    }
  // Catches the case where no start line was found; the loop above would then have checked
  // nothing.
  ASSERT_FALSE(db_file.empty());
  // SQLite keeps the -wal and -shm files beside the database in write-ahead mode. They hold
  // account data too, and they are looked at here while the service is still running.
  for (const std::string& file : {db_file, db_file + "-wal", db_file + "-shm"}) {
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    // The mask drops the file type bits and leaves the permissions; 0600 means that only the owner
    // can read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

// A client that asks to be told to go on before it sends the body (curl does,
// for larger bodies) is told so, and then answered.
TEST(AccountsHttpTest, ExpectContinueIsAnswered) {
  TestServer s("sqlite");
  // Uses a bare socket because the test has to send the headers and the body apart and see the
  // interim reply between them.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(s.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Ends a wait for a reply after five seconds, so a service that never says to go on fails the
  // test instead of hanging it.
  timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  auto send_text = [&](const std::string& t) {
    ASSERT_EQ(send(fd, t.data(), t.size(), 0), static_cast<ssize_t>(t.size()));
  };
  // Reads up to the blank line that ends a set of headers. An interim 100 reply ends with one too,
  // so it can be picked up by itself. On a timeout, an error or a closed connection it returns
  // what has come so far.
  auto receive = [&] {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  const std::string body = "method=GetLeaderBoard";
  send_text(
      "POST /RududIzez/API/api.php HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
  // rfind with position 0 looks only at the start of the string, so this says that the reply
  // begins with this line.
  EXPECT_EQ(receive().rfind("HTTP/1.1 100 Continue\r\n", 0), 0u);
  send_text(body);
  std::string reply = receive();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  // A body over the limit is refused before it is sent.
  send_text(
      "POST /RududIzez/API/api.php HTTP/1.1\r\nHost: x\r\nContent-Length: 99999\r\n"
      "Expect: 100-continue\r\n\r\n");
  // The 400 has to be the first thing to arrive, without a 100 Continue before it. The announced
  // 99999 bytes are well over the 16 KiB limit.
  EXPECT_EQ(receive().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  close(fd);
}

// PostgreSQL only with a cluster to run on. Without one its cases are not
// listed, and one skipped entry says why, rather than a line per case.
std::vector<std::string> backends() {
  if (pg_url().empty()) return {"sqlite"};
  return {"sqlite", "postgresql"};
}

// The last argument names the runs after the backend, so a test is listed as
// Backends/AccountsTest.<name>/sqlite instead of with a number.
INSTANTIATE_TEST_SUITE_P(Backends, AccountsTest, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return info.param; });

// Defines TestBody itself instead of using the TEST macro, because it is registered by hand and
// only when there is no cluster.
class NoCluster : public ::testing::Test {
  void TestBody() override {
    GTEST_SKIP() << "POKER_TEST_PG_URL is not set: the PostgreSQL cases are left out "
                    "(scripts/pg-test-cluster starts a cluster)";
  }
};

// The initialiser runs before main, and gtest needs tests registered by hand to be there before
// RUN_ALL_TESTS. The variable exists for that effect; its value says whether the skipped entry was
// added.
const bool g_no_cluster_noted = [] {
  if (!pg_url().empty()) return false;
  ::testing::RegisterTest("AccountsOnPostgresql", "SkippedSincePOKER_TEST_PG_URLIsNotSet", nullptr,
                          nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new NoCluster; });
  return true;
}();

}  // namespace
}  // namespace accounts::testing
