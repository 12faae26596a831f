// Runs the account client against a real poker-accounts on 127.0.0.1. The
// service binary is started from the build's bin folder; without it the tests skip.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "account/outbox.h"
#include "account/test_support.h"
#include "platform/http/curl_transport.h"
#include "platform/http/loopback_port.h"
#include "platform/prefs.h"

namespace account {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One poker-accounts process on a loopback port with its own database file.
class Service {
 public:
  Service(std::string db, int port) : db_(std::move(db)), port_(port) {}
  ~Service() { stop(); }

  // Starts the service in a child process, then tries the port every 20 ms until it accepts, for
  // at most ten seconds. After stop() it can be called again: database path and port are members,
  // so the new process serves the same accounts at the same url.
  bool start() {
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    const std::string db = "sqlite:" + db_;
    pid_ = fork();
    if (pid_ == 0) {
      execl(POKER_ACCOUNTS_BIN, POKER_ACCOUNTS_BIN, "--listen", listen.c_str(), "--db", db.c_str(),
            "--pwhash-ops", "1", "--pwhash-mem-kib", "8", "--leaderboard-min-hands", "1",
            "--log-level", "warn", static_cast<char*>(nullptr));
      // Reached only when execl failed. _exit ends the forked copy without running the test
      // program's exit handlers, and the parent notices the early end in its wait loop.
      _exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (platform::loopback_port_accepts(port_)) return true;
      int status = 0;
      // The child ended before it listened. waitpid has reaped it here, so the pid is cleared and
      // stop() will not signal a number the system may have given to another process.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      usleep(20000);
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting for the exit frees the port and the database file before a later start() uses them
    // again.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(kApiPath);
  }

 private:
  std::string db_;
  int port_;
  pid_t pid_ = -1;
};

// A device: engine, SQLite store file with its outbox, libcurl transport.
// Dropping it without ceremony is a kill: every write was already committed.
struct Device {
  Device(const std::string& store_path, const std::string& url) {
    // The outbox takes the database handle while the store is still at hand; moving the unique_ptr
    // into the engine leaves the store object, and so the handle, where it was.
    auto store = std::make_unique<platform::SqlitePrefStore>(store_path);
    outbox = std::make_unique<SqliteOutboxStore>(store->database());
    engine.set_prefs(std::move(store));
    engine.device().pin_reachability(platform::Reachability::via_local_network);
    http = std::make_unique<platform::CurlTransport>(platform::HttpSettings{}, &engine);
    services->transport = http.get();
    services->player_name = &names;
    services->outbox = outbox.get();
    install_account_services(engine, services);
    engine.register_scene("Menu", [url](platform::Scene& s) { testing::build_menu(s, url); });
    engine.load_scene("Menu");
  }
  WebApisData& api() { return *engine.scene()->find("Menu")->get_component<WebApisData>(); }
  testing::RecordingMenu& menu() {
    return *engine.scene()->find("Menu")->get_component<testing::RecordingMenu>();
  }
  Profile profile() { return Profile(engine.prefs()); }

  // Runs frames in real time until the condition holds (bounded).
  bool run_until(const std::function<bool()>& done, double seconds = 15) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    // The condition is checked before the deadline, so one that already holds returns true without
    // running a frame.
    while (!done()) {
      if (Clock::now() > deadline) return false;
      http->wait(static_cast<int>(engine.fixed_delta() * 1000));
      engine.step();
    }
    return true;
  }
  // What the table does with a chip change: store it at once, then send it.
  void change_chips(int delta) {
    profile().set_chips(profile().chips() + delta);
    api().CallUpdateChipsAPI(delta);
  }
  // Fetches the service's own balance and profile into the store.
  bool fetch_user_data() {
    // Earlier refreshes are counted too, so the wait is for one more than there were before this
    // request.
    const int before = menu().refreshes;
    api().GetUserData();
    return run_until([&] { return menu().refreshes > before; });
  }

  // Declared first, so destroyed last: the outbox uses the database of the store given to the
  // engine, and the transport was built with a pointer to the engine.
  platform::Engine engine;
  std::unique_ptr<SqliteOutboxStore> outbox;
  std::unique_ptr<platform::CurlTransport> http;
  testing::RecordingName names;
  std::shared_ptr<AccountServices> services = std::make_shared<AccountServices>();
};

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(POKER_ACCOUNTS_BIN)) GTEST_SKIP() << POKER_ACCOUNTS_BIN << " is not built";
    // Process id and test name keep runs side by side apart; a directory left under the same name
    // is removed before the service makes its database there.
    dir_ = fs::temp_directory_path() /
           ("poker-loopback-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    service_ = std::make_unique<Service>((dir_ / "accounts.db").string(),
                                         platform::unused_loopback_port());
    ASSERT_TRUE(service_->start()) << "poker-accounts did not start";
  }
  void TearDown() override {
    // The process must be gone before its database file is deleted.
    service_.reset();
    fs::remove_all(dir_);
  }
  std::string store_path() const { return (dir_ / "device.db").string(); }

  // Registers a fresh account on the device and checks it is signed in.
  void register_player(Device& d, const std::string& email) {
    d.menu().start_routine(d.api().OnRegister(email, "pass-word-1", "Ann"));
    ASSERT_TRUE(d.run_until([&] { return d.profile().signed_in(); }))
        << d.menu().messageReg->text();
    ASSERT_FALSE(d.profile().player_id().empty());
    ASSERT_EQ(d.profile().token().size(), 64u);
  }

  fs::path dir_;
  std::unique_ptr<Service> service_;
};

TEST_F(LoopbackTest, RegisterSignOutLogInChangeChipsAndSeeTheLeaderboard) {
  Device d(store_path(), service_->url());
  register_player(d, "ann@example.com");
  EXPECT_EQ(d.profile().chips(), 5000);
  EXPECT_EQ(d.names.names.back(), "Ann");

  sign_out_wipe(d.engine);
  // Lets the menu reload after the wipe, so that menu() and api() find the new scene's components
  // from here on.
  d.engine.step();
  EXPECT_FALSE(d.profile().signed_in());
  EXPECT_FALSE(d.engine.prefs().has_key("Token"));

  d.menu().start_routine(d.api().OnLogin("ann@example.com", "wrong"));
  ASSERT_TRUE(d.run_until([&] { return !d.menu().messageLogin->text().empty(); }));
  EXPECT_FALSE(d.profile().signed_in());

  d.menu().start_routine(d.api().OnLogin("ann@example.com", "pass-word-1"));
  ASSERT_TRUE(d.run_until([&] { return d.profile().signed_in(); }));
  const int start = d.profile().chips();

  // The four changes add up to -50 - 100 + 1000 + 375 = 1225, the difference checked below.
  for (int delta : {-50, -100, 1000, 375}) d.change_chips(delta);
  d.api().CallGameCountAPI("totalgame");
  d.api().CallGameCountAPI("WinningGame");
  // An entry leaves whether it was applied or refused, so an empty outbox alone does not show that
  // the service took the changes; the balance fetched next does.
  ASSERT_TRUE(d.run_until([&] { return d.outbox->entries().empty(); }));
  const int local = d.profile().chips();
  EXPECT_EQ(local, start + 1225);
  ASSERT_TRUE(d.fetch_user_data());
  EXPECT_EQ(d.profile().chips(), local);
  EXPECT_EQ(d.profile().hands_played(), 1);
  EXPECT_EQ(d.profile().hands_won(), 1);

  d.api().GetLeaderBoard();
  auto* row = d.menu().leaderBoardFlexPanel->child(0);
  ASSERT_TRUE(d.run_until([&] { return row->active_self(); }));
  EXPECT_EQ(row->child(0)->child(0)->get_component<platform::Label>()->text(), "Ann");
  // One winning game out of one played gives 100 %. The service was started with a leaderboard
  // minimum of one hand, so a single game is enough to be listed.
  EXPECT_EQ(row->child(1)->child(0)->get_component<platform::Label>()->text(), "100 %");
}

TEST_F(LoopbackTest, TenChangesMadeWhileTheServiceIsDownReachItOnceAfterAKillAndRestart) {
  int expected = 0;
  {
    Device d(store_path(), service_->url());
    register_player(d, "bob@example.com");
    service_->stop();
    // Odd steps lose 10 * i and even steps win 25 * i: -10, +50, -30, +100 and so on, -250 and
    // +750 in all, which takes 5000 to 5500.
    for (int i = 1; i <= 10; ++i) d.change_chips(i % 2 ? -10 * i : 25 * i);
    ASSERT_TRUE(d.run_until(
        [&] { return d.api().outbox_retry_delay() >= 2; }));  // tried, failed, backing off
    ASSERT_EQ(d.outbox->entries().size(), 10u);
    expected = d.profile().chips();
  }  // killed
  // Same port and database as before the stop, so the account and its url still hold.
  ASSERT_TRUE(service_->start());
  {
    // Restarted, it sends the first change; the service applies it, but the
    // device is killed again before it sees the reply.
    Device d(store_path(), service_->url());
    d.engine.step();
    ASSERT_EQ(d.http->in_flight(), 1u);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The loop drives the transport but not the engine: the reply comes in, yet no frame runs that
    // could act on it, so the ten entries remain.
    while (d.http->in_flight() > 0 && Clock::now() < deadline) {
      d.http->wait(10);
      d.http->poll();
    }
    ASSERT_EQ(d.outbox->entries().size(), 10u);
  }
  Device d(store_path(), service_->url());
  // The first change goes out a second time under its stored request id. Were it applied twice,
  // the service's balance would be 5490 instead of 5500.
  ASSERT_TRUE(d.run_until([&] { return d.outbox->entries().empty(); }));
  EXPECT_EQ(d.profile().chips(), expected);
  ASSERT_TRUE(d.fetch_user_data());
  EXPECT_EQ(d.profile().chips(), expected);  // the service's balance
  EXPECT_EQ(expected, 5000 - 10 * (1 + 3 + 5 + 7 + 9) + 25 * (2 + 4 + 6 + 8 + 10));
}

}  // namespace
}  // namespace account
