// The whole game over its real servers: poker-accounts and poker-rooms run
// as processes on loopback, bots run the game client's own code (here in the
// test's thread, or as poker-bot processes where one must be killed), and the
// chips and hand counters are checked at the account service afterwards.
// The bots' clocks run faster than real time (a setting of the runner);
// nothing else differs from a person's game.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "account/outbox.h"
#include "apps/bot/bot_runner.h"
#include "platform/http/loopback_port.h"
#include "platform/prefs.h"
#include "services/accounts/test_server.h"
#include "services/rooms/test_support.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"

namespace bot {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef POKER_E2E_SANITIZED
constexpr double kSpeed = 25;  // the sanitizers make every frame several times dearer
#else
constexpr double kSpeed = 60;
#endif
constexpr int32_t kStartChips = 5000;  // what a new account starts with

fs::path fresh_dir(const std::string& what) {
  std::random_device rd;
  auto d = fs::temp_directory_path() /
           ("poker-e2e-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(d);
  return d;
}

// A child process with its output in a file.
class Child {
 public:
  Child(std::vector<std::string> args, fs::path log)
      : log_(std::move(log)), pid_(rooms::testing::spawn_logged(std::move(args), log_, true)) {}
  ~Child() {
    if (pid_ > 0) stop(SIGKILL);
  }
  pid_t pid() const { return pid_; }
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool wait_for_output(const std::string& text, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Sends sig and waits; the exit status (or -signal).
  int stop(int sig, std::chrono::seconds timeout = 20s) {
    if (pid_ <= 0) return 0;
    kill(pid_, sig);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  // Waits for the process to end by itself.
  int wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return stop(SIGKILL);
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
};

// What the account service holds for a player, read with the token its device holds.
struct ServiceAccount {
  int64_t chips = -1, played = -1, won = -1;
};
ServiceAccount service_account(accounts::testing::TestServer& s, platform::PrefStore& device) {
  using accounts::testing::enc;
  const auto r = s.post("method=GetUserData&PlayerId=" + enc(device.get_string("PlayerID", "")) +
                        "&Token=" + enc(device.get_string("Token", "")));
  ServiceAccount a;
  if (!r.has_data()) return a;
  auto num = [&](const char* k) -> int64_t {
    const auto& v = r.data().at(k);
    return v.is_string() ? std::stoll(v.get<std::string>()) : v.get<int64_t>();
  };
  a.chips = num("Chips");
  a.played = num("HandsPlayed");
  a.won = num("HandsWon");
  return a;
}

struct Servers {
  accounts::testing::TestServer accounts{"sqlite"};
  std::unique_ptr<rooms::testing::ServerProcess> rooms;
  fs::path dir = fresh_dir("bots");

  Servers() {
    // The bots' clocks run fast, so their table streams tick faster than the default limit.
    rooms = std::make_unique<rooms::testing::ServerProcess>(
        std::vector<std::string>{"--max-msg-rate", "0"});
  }
  ~Servers() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Reads the account service's log as it comes, so that its pipe never fills.
  void pump() {
    if (++pumps_ % 256 == 0) accounts.log_lines();
  }
  int64_t pumps_ = 0;

  client::ClientSettings client() const {
    client::ClientSettings c;
    c.accounts_url = "http://127.0.0.1:" + std::to_string(accounts.port());
    c.rooms_address = rooms ? rooms->url() : std::string();
    return c;
  }
  std::unique_ptr<Bot> bot(const std::string& name, int i, uint64_t seed, Style style,
                           const std::string& rooms_address = {}) {
    BotOptions o;
    o.name_prefix = name;
    o.data_dir = (dir / (name + "-" + std::to_string(i))).string();
    o.client = client();
    if (!rooms_address.empty()) o.client.rooms_address = rooms_address;
    o.play.style = style;
    o.play.think_seconds = 0.3;
    o.play.samples = 1000;
    o.play.seed = seed;
    o.out = nullptr;
    return std::make_unique<Bot>(std::move(o));
  }
};

// The bots' run: fast clocks, and a stop if a table can deal no more.
RunSettings run_settings(int deals) {
  RunSettings rs;
  rs.speed = kSpeed;
  rs.deals = deals;
  rs.idle_seconds = 300;
  return rs;
}

// Counts what the uneven splits of a table leave unpaid, from one client that sees every deal.
struct RemainderCount {
  int64_t chips = 0;
  bool was_over = false;
  void look(platform::Engine& e) {
    table::TableManager* tm = table::TableManager::Instance(e);
    const bool over = tm && tm->isRoundOver;
    if (over && !was_over && !tm->winTableId.empty())
      chips += tm->potMoney % static_cast<int32_t>(tm->winTableId.size());
    was_over = over;
  }
};

// Every bot's balance at the service equals its device balance, its hand
// counters equal the deals it played and won; the chips together are what
// the accounts started with less the unpaid remainders.
void expect_books_balance(Servers& s, BotRunner& runner, const std::vector<BotSummary>& sum,
                          int64_t remainders, int others = 0, int64_t others_chips = 0) {
  int64_t total = others_chips;
  for (size_t i = 0; i < runner.bots().size(); ++i) {
    Bot& b = *runner.bots()[i];
    SCOPED_TRACE(b.name());
    EXPECT_TRUE(b.outbox_empty());
    const ServiceAccount a = service_account(s.accounts, b.client().engine().prefs());
    EXPECT_EQ(a.chips, b.chips());
    EXPECT_EQ(a.played, b.tally().played);
    EXPECT_EQ(a.won, b.tally().won);
    EXPECT_EQ(sum[i].chips_end, b.chips());
    total += b.chips();
  }
  EXPECT_EQ(total + remainders,
            kStartChips * static_cast<int64_t>(runner.bots().size() + static_cast<size_t>(others)));
}

TEST(EndToEnd, FourBotsPlayFiftyDealsAndTheBooksBalanceAtTheService) {
  Servers s;
  ASSERT_TRUE(s.rooms->started());
  BotRunner runner(run_settings(50));
  // Tight players keep their stacks long enough for fifty deals (the other
  // styles play at the in-process tables).
  for (int i = 0; i < 4; ++i) runner.add(s.bot("four", i + 1, 1000 + i, Style::tight));
  RemainderCount rem;
  std::atomic<bool> stop{false};
  const auto sum = runner.run(stop, [&] {
    s.pump();
    rem.look(runner.bots()[0]->client().engine());
  });
  for (auto& b : runner.bots()) {
    EXPECT_GE(b->tally().ended, 50) << b->name();
    // Dealt in until its chips fell below the big boot.
    EXPECT_GE(b->tally().played, 1) << b->name();
    EXPECT_LE(b->tally().played, b->tally().ended) << b->name();
    EXPECT_GT(b->tally().turns, 0) << b->name();
  }
  expect_books_balance(s, runner, sum, rem.chips);
}

// The boot the seat of `owner` pays in the deal in play: 0 when it pays none.
// Asked on the deal's first frame, before a fold changes the seats in it: the
// small boot sits just before the big boot among them.
int32_t boot_owed(const table::TableManager& tm, platform::net::PlayerNumber owner) {
  auto e = tm.entry_of(tm.currentPlayersList, owner);
  const auto& ids = tm.inGameTableIds;
  const auto big = std::find(ids.begin(), ids.end(), tm.bigBootTableId);
  if (!e || big == ids.end() || !std::count(ids.begin(), ids.end(), e->tableId)) return 0;
  if (e->tableId == *big) return tm.BigBootMoney;
  const auto small = big == ids.begin() ? ids.end() - 1 : big - 1;
  return e->tableId == *small ? tm.SmallBootMoney : 0;
}

TEST(EndToEnd, KillingTheMasterMidDealLeavesANewMasterAndConsistentBooks) {
  Servers s;
  ASSERT_TRUE(s.rooms->started());
  const fs::path master_dir = s.dir / "master";
  const auto c = s.client();
  Child master({POKER_BOT_BIN, "--accounts-url", c.accounts_url, "--rooms", c.rooms_address,
                "--data", master_dir.string(), "--name", "master", "--think", "0.3", "--samples",
                "1000", "--speed", std::to_string(kSpeed), "--seed", "77"},
               s.dir / "master.log");
  ASSERT_GT(master.pid(), 0);
  ASSERT_TRUE(master.wait_for_output("sits at Poker Table", 30s)) << master.output();

  BotRunner runner(run_settings(8));
  for (int i = 0; i < 3; ++i) runner.add(s.bot("rest", i + 1, 2000 + i, Style::tight));
  const fs::path store_file = master_dir / "master-1" / "client" / "client.db";
  RemainderCount rem;
  bool killed = false;
  // The master's chips as the first survivor's table showed them before the
  // deal in play, and the boot its seat owes in that deal.
  int32_t master_before = -1, master_owes = -1;
  std::unique_ptr<platform::SqlitePrefStore> master_device;
  std::atomic<bool> stop{false};
  const auto sum = runner.run(stop, [&] {
    s.pump();
    platform::Engine& e = runner.bots()[0]->client().engine();
    rem.look(e);
    if (killed) return;
    table::TableManager* tm = table::TableManager::Instance(e);
    if (!tm) return;
    const auto master_no = runner.bots()[0]->client().net().master_number();
    if (!tm->deal_in_play()) {
      const table::CardPlayerManager* seat = tm->seat_object_of(master_no);
      master_before = seat ? seat->myChips : -1;
      master_owes = -1;
      return;
    }
    if (master_owes < 0) master_owes = boot_owed(*tm, master_no);
    // Mid-deal, with the master dealt in and a survivor's panel open (so no
    // press of the master is on its way), after a deal has ended already.
    if (runner.bots()[0]->tally().ended < 1 || master_before < 0) return;
    auto entry = tm->entry_of(tm->currentPlayersList, master_no);
    const bool master_in =
        entry && std::count(tm->inGameTableIds.begin(), tm->inGameTableIds.end(), entry->tableId);
    const bool survivor_on_turn = std::any_of(
        runner.bots().begin(), runner.bots().end(),
        [](auto& b) { return look_at_table(b->client().engine(), b->name()).panel.has_value(); });
    if (!master_in || !survivor_on_turn ||
        master_no == runner.bots()[0]->client().net().local_number())
      return;
    // And once the master's own device has paid its boot: each seat pays it
    // when it applies the deal's start, and a master killed before that would
    // keep chips the others win from it. Its store is read as the bot runs
    // (WAL: a reader sees the last commit and stops no writer); chips only
    // fall in a deal, so what is seen here still holds at the kill.
    if (!master_device)
      master_device = std::make_unique<platform::SqlitePrefStore>(store_file.string());
    if (master_device->get_int("Chips", -1) > master_before - master_owes) return;
    kill(master.pid(), SIGKILL);
    killed = true;
  });
  ASSERT_TRUE(killed);
  master.wait(5s);
  master_device.reset();
  // A survivor took over as master and the table went on.
  for (auto& b : runner.bots()) EXPECT_GE(b->tally().ended, 8) << b->name();

  // The killed master's device as it was left. Its outbox may still hold
  // changes the service has applied (the kill came before the reply) as well
  // as changes never sent; sending them all again must apply each once.
  int32_t device_chips = 0;
  size_t unsent = 0;
  {
    platform::SqlitePrefStore store(store_file.string());
    device_chips = store.get_int("Chips", -1);
    account::SqliteOutboxStore box(store.database());
    unsent = box.entries().size();
  }
  // Started again, it sends what its outbox still holds, each change once.
  Child again({POKER_BOT_BIN, "--accounts-url", c.accounts_url, "--rooms", c.rooms_address,
               "--data", master_dir.string(), "--name", "master", "--seconds", "0.01"},
              s.dir / "again.log");
  EXPECT_EQ(again.wait(30s), 0) << again.output();
  {
    platform::SqlitePrefStore store(store_file.string());
    EXPECT_EQ(service_account(s.accounts, store).chips, device_chips)
        << unsent << " entries were left in the outbox\n"
        << again.output();
  }
  expect_books_balance(s, runner, sum, rem.chips, 1, device_chips);
}

TEST(EndToEnd, ABotStartedWhileTheRoomServiceIsDownWaitsAndJoinsOnceItIsUp) {
  Servers s;
  s.rooms.reset();  // no room service yet
  const int port = platform::unused_loopback_port();
  const std::string address = "ws://127.0.0.1:" + std::to_string(port) + "/";
  BotRunner runner(run_settings(0));
  runner.add(s.bot("late", 1, 3000, Style::tight, address));
  std::unique_ptr<Child> rooms;
  int waits = 0;
  bool seated = false;
  std::atomic<bool> stop{false};
  runner.run(stop, [&] {
    s.pump();
    Bot& b = *runner.bots()[0];
    if (!rooms && b.waiting_for_rooms() && ++waits == 200) {
      // It has waited through several attempts: now the service comes up.
      rooms = std::make_unique<Child>(std::vector<std::string>{POKER_ROOMS_BIN, "--listen",
                                                               "127.0.0.1:" + std::to_string(port)},
                                      s.dir / "rooms.log");
    }
    if (rooms && b.at_table()) {
      seated = true;
      stop = true;
    }
  });
  EXPECT_GE(waits, 200);
  EXPECT_TRUE(seated);
  ASSERT_TRUE(rooms);
  EXPECT_EQ(rooms->stop(SIGTERM), 0) << rooms->output();
}

}  // namespace
}  // namespace bot
