// Two poker-accounts on one PostgreSQL database, as behind a load balancer
// that sends each request to either: one player's requests alternate between
// them, retries go to the other one, and both run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "services/accounts/test_players.h"
#include "services/accounts/test_server.h"

namespace accounts::testing {
namespace {

// A change's outcome and balance, or what came instead (for the threads,
// which must not throw).
struct Answer {
  std::string outcome, reason, chips;
};
Answer answer(const Reply& r) {
  if (!r.has_data()) return {"HTTP " + std::to_string(r.status) + " " + r.body, "", ""};
  const nlohmann::json& d = r.data();
  return {d.value("Outcome", ""), d.value("Reason", ""),
          d.contains("Chips") ? text(d["Chips"]) : ""};
}

class TwoServicesTest : public ::testing::TestWithParam<std::string> {
 protected:
  void start(std::vector<std::string> args = {}) {
    a_ = std::make_unique<TestServer>(GetParam(), args);
    b_ = std::make_unique<TestServer>(*a_, args);
  }
  void TearDown() override {
    b_.reset();  // before the database goes with a_
    a_.reset();
  }
  TestServer& a() { return *a_; }
  TestServer& b() { return *b_; }
  // The first service for even i, the other for odd.
  TestServer& either(int i) { return i % 2 == 0 ? a() : b(); }

  std::unique_ptr<TestServer> a_, b_;
};

// Both ways round, a reply of one service has to hold on the other at once.
TEST_P(TwoServicesTest, ATokenOfOneWorksOnTheOtherAndReadsSeeTheLatestWrite) {
  start();
  Player p = registered(a(), "ann@example.test", "pw");
  Reply on_b = login(b(), "ann@example.test", "pw");
  ASSERT_EQ(on_b.message(), "Login successful") << on_b.body;
  Player p_b{p.id, on_b.data().at("Token").get<std::string>()};
  ASSERT_EQ(user_data(a(), p_b).message(), "Get Data of given Player");

  int64_t balance = 5000;
  for (int i = 0; i < 20; ++i) {
    int delta = i % 3 == 0 ? -70 : 110;
    Reply r = chips(either(i), i % 4 < 2 ? p : p_b, delta, "alt" + std::to_string(i));
    balance += delta;
    ASSERT_EQ(r.data().at("Outcome"), "applied") << r.body;
    EXPECT_EQ(text(r.data().at("Chips")), std::to_string(balance));
    // Read straight away on the other service.
    EXPECT_EQ(text(user_data(either(i + 1), p).data().at("Chips")), std::to_string(balance));
  }
  Reply renamed = b().post("method=UpdateProfile&PlayerID=" + p.id +
                           "&Username=anna&Age=30&Avtar=2&Gender=Female&Token=" + p.token);
  ASSERT_EQ(renamed.message(), "Profile updated") << renamed.body;
  EXPECT_EQ(user_data(a(), p_b).data().at("Username"), "anna");

  // A session ended on one is ended on both.
  b().post("method=Logout&PlayerID=" + p.id + "&Token=" + p_b.token);
  EXPECT_EQ(user_data(a(), p_b).message(), "Invalid or expired session token");
  EXPECT_EQ(user_data(b(), p).message(), "Get Data of given Player");
}

TEST_P(TwoServicesTest, ARetryOnTheOtherServiceGetsTheFirstOutcome) {
  start();
  Player p = registered(a(), "bo@example.test");
  int64_t balance = 5000;
  for (int i = 0; i < 10; ++i) {
    std::string id = "retry" + std::to_string(i);
    Reply first = chips(either(i), p, 25, id);
    Reply again = chips(either(i + 1), p, 25, id);
    balance += 25;
    EXPECT_EQ(first.data().at("Outcome"), "applied") << first.body;
    EXPECT_EQ(again.data().at("Outcome"), "already_applied") << again.body;
    EXPECT_EQ(text(again.data().at("Chips")), std::to_string(balance));
  }
  // Another amount under a used id: refused on either, the first outcome stays.
  Reply other = chips(b(), p, 26, "retry0");
  EXPECT_EQ(other.data().at("Reason"), "conflict") << other.body;
  // A refusal for the balance is an outcome too, kept whatever the balance does after.
  EXPECT_EQ(chips(a(), p, -100000, "pay").data().at("Reason"), "insufficient_chips");
  ASSERT_EQ(chips(b(), p, 200000).data().at("Outcome"), "applied");
  balance += 200000;
  Reply pay_again = chips(b(), p, -100000, "pay");
  EXPECT_EQ(pay_again.data().at("Outcome"), "refused") << pay_again.body;
  EXPECT_EQ(pay_again.data().at("Reason"), "insufficient_chips");
  // Hand counters keep their ids apart from chip changes, on both services alike.
  EXPECT_EQ(count(a(), p, "1", "retry0").data().at("Outcome"), "applied");
  EXPECT_EQ(count(b(), p, "1", "retry0").data().at("Outcome"), "already_applied");
  Reply data = user_data(b(), p);
  EXPECT_EQ(text(data.data().at("Chips")), std::to_string(balance));
  EXPECT_EQ(text(data.data().at("HandsPlayed")), "1");
}

// Each service sends the same ids at the same moment, and changes of its own
// in between: every id applied once, and every change saw the one before it.
TEST_P(TwoServicesTest, AtTheSameTimeOnBothEachRequestIDIsAppliedOnce) {
  start();
  Player p = registered(a(), "cy@example.test");
  constexpr int kRounds = 150;  // each sends one id both send and one of its own
  struct Sent {
    std::map<std::string, std::string> outcome, balance;  // by id
  };
  Sent sent[2];
  std::atomic<int> ready{0};
  auto sender = [&](int which) {
    Connection c(which == 0 ? a().port() : b().port());
    ready++;
    while (ready < 2) std::this_thread::yield();
    for (int i = 0; i < 2 * kRounds; ++i) {
      std::string id = i % 2 == 0 ? "both" + std::to_string(i / 2)
                                  : "own" + std::to_string(which) + "-" + std::to_string(i / 2);
      Answer r = answer(chips(c, p, 1, id));
      sent[which].outcome[id] = r.outcome;
      sent[which].balance[id] = r.chips;
    }
  };
  std::thread ta(sender, 0), tb(sender, 1);
  ta.join();
  tb.join();

  std::set<std::string> balances_applied;
  int applied = 0;
  for (int which = 0; which < 2; ++which)
    for (const auto& [id, outcome] : sent[which].outcome) {
      if (id.rfind("both", 0) == 0) {
        const std::string& there = sent[1 - which].outcome.at(id);
        // One of the two applied it, the other was told so, with the same balance.
        EXPECT_EQ(std::set<std::string>({outcome, there}),
                  std::set<std::string>({"applied", "already_applied"}))
            << id;
        EXPECT_EQ(sent[which].balance.at(id), sent[1 - which].balance.at(id)) << id;
      } else {
        EXPECT_EQ(outcome, "applied") << id;
      }
      if (outcome == "applied") {
        ++applied;
        balances_applied.insert(sent[which].balance.at(id));
      }
    }
  const int changes = 3 * kRounds;
  EXPECT_EQ(applied, changes);
  // +1 each: had two changes read the same balance, two replies would match.
  EXPECT_EQ(balances_applied.size(), static_cast<size_t>(applied));
  EXPECT_EQ(text(user_data(b(), p).data().at("Chips")), std::to_string(5000 + changes));
}

TEST_P(TwoServicesTest, TwoPaymentsAtOnceThatTheBalanceCoversOnlyOnceAreRefusedOnce) {
  start();
  Player p = registered(a(), "di@example.test");
  Connection ca(a().port()), cb(b().port());
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0};
    std::string outcome[2];
    auto pay = [&](int which) {
      ready++;
      while (ready < 2) std::this_thread::yield();
      Answer r = answer(chips(which == 0 ? ca : cb, p, -3000,
                              "pay" + std::to_string(round) + "-" + std::to_string(which)));
      outcome[which] = r.outcome + " " + r.reason;
    };
    std::thread ta(pay, 0), tb(pay, 1);
    ta.join();
    tb.join();
    EXPECT_EQ(std::multiset<std::string>({outcome[0], outcome[1]}),
              std::multiset<std::string>({"applied ", "refused insufficient_chips"}))
        << "round " << round;
    ASSERT_EQ(chips(either(round), p, 3000, "back" + std::to_string(round)).data().at("Outcome"),
              "applied");
  }
  EXPECT_EQ(text(user_data(a(), p).data().at("Chips")), "5000");
}

TEST_P(TwoServicesTest, FailedLoginsCountOnBothServices) {
  start({"--login-failures", "3"});
  registered(a(), "ed@example.test", "right");
  registered(a(), "fi@example.test", "right");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(login(either(i), "ed@example.test", "wrong").message(),
              "Wrong e-mail address or password");
  // The guessed address is held on both, from any client...
  EXPECT_EQ(login(b(), "ed@example.test", "right").message(),
            "Too many failed logins; try again later");
  Connection elsewhere(a().port(), "127.0.0.2");
  EXPECT_EQ(login(elsewhere, "ed@example.test", "right").message(),
            "Too many failed logins; try again later");
  // ...and so is the guessing client, for another address.
  EXPECT_EQ(login(a(), "fi@example.test", "right").message(),
            "Too many failed logins; try again later");
  EXPECT_EQ(login(elsewhere, "fi@example.test", "right").message(), "Login successful");

  // A success on one service clears the address's failures on both.
  registered(a(), "gu@example.test", "right");
  Connection c3a(a().port(), "127.0.0.3"), c3b(b().port(), "127.0.0.3"),
      c4a(a().port(), "127.0.0.4");
  login(c3a, "gu@example.test", "wrong");
  login(c3a, "gu@example.test", "wrong");
  EXPECT_EQ(login(c3b, "gu@example.test", "right").message(), "Login successful");
  login(c4a, "gu@example.test", "wrong");
  login(c4a, "gu@example.test", "wrong");
  EXPECT_EQ(login(c4a, "gu@example.test", "right").message(), "Login successful");
}

TEST_P(TwoServicesTest, ABurstOfWrongPasswordsOverBothServicesIsHeldToTheLimit) {
  // Slow hashing: the whole burst is in before the first check ends.
  start({"--login-failures", "3", "--pwhash-mem-kib", "16384", "--pwhash-ops", "2"});
  registered(a(), "ho@example.test", "right");
  constexpr int kBurst = 24;
  std::atomic<int> checked{0}, held{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < kBurst; ++i)
    burst.emplace_back([&, i] {
      Connection c(either(i).port(), "127.0.0." + std::to_string(10 + i));
      std::string m = login(c, "ho@example.test", "wrong").message();
      (m == "Wrong e-mail address or password" ? checked : held)++;
    });
  for (auto& t : burst) t.join();
  EXPECT_EQ(checked, 3);
  EXPECT_EQ(held, kBurst - 3);
}

TEST_P(TwoServicesTest, ResetMailsAndRegistrationsAreLimitedOverBothServices) {
  start({"--reset-mails-per-email", "2", "--registrations-per-client", "3"});
  registered(a(), "ivy@example.test");
  for (int i = 0; i < 6; ++i) either(i).post("method=ForgetPassword&Email=ivy%40example.test");
  namespace fs = std::filesystem;
  auto mails = [&] {
    size_t n = 0;
    for (TestServer* s : {&a(), &b()})
      if (fs::exists(s->outbox()))
        for ([[maybe_unused]] auto& e : fs::directory_iterator(s->outbox())) ++n;
    return n;
  };
  // Mail goes out after the reply.
  for (int i = 0; i < 300 && mails() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(mails(), 2u);

  std::vector<std::string> replies;
  for (int i = 0; i < 5; ++i) {
    Connection c(either(i).port(), "127.0.0.5");
    replies.push_back(c.post("method=registration&Email=reg" + std::to_string(i) +
                             "%40example.test&Username=reg&Password=pw")
                          .message());
  }
  EXPECT_EQ(replies,
            std::vector<std::string>(
                {"Registration successful", "Registration successful", "Registration successful",
                 "Too many registrations from this address; try again later",
                 "Too many registrations from this address; try again later"}));
}

// What a load balancer does when a service dies: the device resends what it
// has no answer for, and the other service answers it.
TEST_P(TwoServicesTest, WhenOneDiesTheOtherAnswersTheRetriesAndNoChangeIsLost) {
  start();
  Player p = registered(a(), "jay@example.test");
  std::atomic<int> acked{0};
  std::vector<std::string> sent, applied;
  std::thread sender([&] {
    try {
      Connection c(a().port());
      for (int i = 0; i < 100000; ++i) {
        sent.push_back("k" + std::to_string(i));
        Reply r = chips(c, p, 1, sent.back());
        if (r.json.is_object() && r.data().at("Outcome") == "applied") {
          applied.push_back(sent.back());
          acked++;
        }
      }
    } catch (const std::exception&) {
      // The service went away mid-request.
    }
  });
  while (acked < 200) std::this_thread::yield();
  a().kill9();
  sender.join();
  std::set<std::string> was_applied(applied.begin(), applied.end());
  for (const std::string& id : sent) {
    Reply r = chips(b(), p, 1, id);
    if (was_applied.count(id)) {
      EXPECT_EQ(r.data().at("Outcome"), "already_applied") << id;
    }
  }
  EXPECT_EQ(text(user_data(b(), p).data().at("Chips")), std::to_string(5000 + sent.size()));
}

// As after a restart of the database: every connection of both services is
// cut while idle; the next requests find new ones, and nothing is lost.
TEST_P(TwoServicesTest, ConnectionsTheDatabaseDroppedAreMadeAgainByTheNextRequest) {
  start();
  Player p = registered(a(), "kai@example.test", "pw");
  ASSERT_EQ(chips(b(), p, 10, "before").data().at("Outcome"), "applied");
  // The test server's URL names its schema as the application.
  std::string schema = a().db_url().substr(a().db_url().rfind('=') + 1);
  a().run_sql(
      "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE application_name = '" +
      schema + "' AND pid <> pg_backend_pid()");
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(login(either(i), "kai@example.test", "pw").message(), "Login successful");
    EXPECT_EQ(answer(chips(either(i), p, 10, "after" + std::to_string(i))).outcome, "applied");
    EXPECT_EQ(either(i).post("method=GetLeaderBoard").message(), "Leaderboard");
  }
  EXPECT_EQ(text(user_data(a(), p).data().at("Chips")), "5050");
}

// Only PostgreSQL serves several services; without a cluster these are left
// out with the other PostgreSQL cases (one skipped entry says so).
std::vector<std::string> shared_backends() {
  if (pg_url().empty()) return {};
  return {"postgresql"};
}

INSTANTIATE_TEST_SUITE_P(Shared, TwoServicesTest, ::testing::ValuesIn(shared_backends()),
                         [](const auto& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TwoServicesTest);

}  // namespace
}  // namespace accounts::testing
