// rooms_load --bot-tables N: starts poker-rooms (optionally pinned) and
// poker-accounts, sits N tables of bots (each bot a whole game client, all
// stepped on this thread in real time) and measures, over the measured
// window: deals per second; delivery latency of the table calls (from the
// press that sends one to its arrival at every client of the room, the
// sender's own echo included; arrivals are read every millisecond between
// frames, so the frame step does not count); and the server's CPU and memory
// per connected client.
#include "bench/rooms_load_bots.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "apps/bot/bot_runner.h"
#include "platform/http/loopback_port.h"
#include "platform/log.h"
#include "platform/net/codec.h"
#include "platform/net/ws_transport.h"
#include "services/rooms/test_support.h"

// posix_spawn takes the child's environment as an argument; passing this gives the account service
// the same one as the bench.
extern char** environ;

namespace rooms_load {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace net = platform::net;

// --- what the server process uses ---

struct Usage {
  // Total since the process started, so a window's use is the difference between two readings.
  double cpu_seconds = 0;
  long rss_kib = 0;
};

// For a process that is gone neither file can be read, and the result stays all zeros.
Usage usage_of(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may itself hold spaces or parentheses. Only after
  // the last ')' can the fields be split on spaces.
  const auto paren = line.rfind(')');
  if (paren != std::string::npos) {
    std::istringstream fields(line.substr(paren + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    // Fields 14 and 15 of the file (utime, stime) are 11 and 12 after the name.
    if (f.size() > 12)
      u.cpu_seconds =
          (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // stol skips the blanks before the number and stops at the unit, which is kB.
  for (std::string l; std::getline(status, l);)
    if (l.rfind("VmRSS:", 0) == 0) u.rss_kib = std::stol(l.substr(6));
  return u;
}

// --- delivery latency of table calls ---

class MeasuredTransport;

// Each worker thread has one and is the only thread to use it while running, so there are no
// locks. A call is matched only if its sender and receiver are stepped by the same worker, which
// holds because no table mixes threads.
struct Latency {
  bool measuring = false;
  std::set<MeasuredTransport*> live;  // every open connection, read between frames
  // (room, sender, method and arguments) -> when the press sent it
  std::map<std::string, Clock::time_point> sent;
  // In microseconds; run_bot_tables turns them into milliseconds when printing.
  std::vector<double> us;  // one entry per arrival at a client

  // Sender 3 calling ChangeTurn(5, true) in room R gives R, 3, ChangeTurn, 5 and T, joined by the
  // 0x1f separator. Without it, arguments 1 and 23 would look like 12 and 3. An argument of
  // another type adds only its separator.
  static std::string key(const std::string& room, net::PlayerNumber sender, const net::Call& c) {
    std::string k = room + '\x1f' + std::to_string(sender) + '\x1f' + c.method;
    for (const auto& v : c.args) {
      k += '\x1f';
      if (auto* i = std::get_if<int32_t>(&v)) k += std::to_string(*i);
      if (auto* b = std::get_if<bool>(&v)) k += *b ? "T" : "F";
      if (auto* s = std::get_if<std::string>(&v)) k += *s;
    }
    return k;
  }
  static bool is_turn_call(const std::string& m) {
    return m == "ChangeTurn" || m == "CheckAndChangeTurn" || m == "PackAndChangeTurn";
  }
};

// The client's room connection, watched: table calls it sends are stamped,
// and frames are read off the socket by touch() between frames with their
// arrival time; the client still takes them at its next frame.
class MeasuredTransport final : public net::Transport {
 public:
  // Takes a function, not a pointer, because the transport factory is set up before the client
  // exists; until then the function returns null.
  MeasuredTransport(Latency& l, std::function<net::NetClient*()> client)
      : latency_(l), client_(std::move(client)) {
    // The transport enters itself here and its destructor takes it out, so live holds no dangling
    // pointers. The Latency must outlive the transport.
    latency_.live.insert(this);
  }
  ~MeasuredTransport() override { latency_.live.erase(this); }
  void open(const std::string& address) override { inner_.open(address); }
  void send(std::string frame) override {
    // Outside a room there is no room name to build a key from, so nothing is stamped and the
    // frame goes straight on. Calls are stamped before measuring starts too, so one sent just
    // before the window can still be matched inside it.
    if (net::NetClient* c = client_(); c && c->room()) {
      auto d = net::decode_client_frame(frame);
      for (auto& m : d.messages)
        if (auto* rpc = std::get_if<net::Rpc>(&m))
          for (auto& call : rpc->calls)
            if (Latency::is_turn_call(call.method))
              latency_.sent[Latency::key(c->room()->name, c->local_number(), call)] = Clock::now();
    }
    inner_.send(std::move(frame));
  }
  void close() override { inner_.close(); }
  // Gives the client one event at a time in the order of arrival, whether touch() read it here or
  // earlier between frames.
  bool poll(net::TransportEvent& out) override {
    touch();
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }
  // Takes everything waiting on the socket and times it now, not when the client gets to it.
  // Opens, closes and other events pass through the same queue, so their order with the frames is
  // kept.
  void touch() {
    net::TransportEvent ev;
    while (inner_.poll(ev)) {
      if (ev.kind == net::TransportEvent::frame) arrived(ev.data);
      queue_.push_back(std::move(ev));
    }
  }

 private:
  void arrived(const std::string& frame) {
    net::NetClient* c = client_();
    // Arrivals are skipped during seating and warm-up, and whenever the client has no room.
    if (!c || !c->room() || !latency_.measuring) return;
    const auto now = Clock::now();
    auto d = net::decode_server_frame(frame);
    for (auto& m : d.messages)
      if (auto* e = std::get_if<net::RpcEvent>(&m))
        for (auto& call : e->calls)
          if (Latency::is_turn_call(call.method)) {
            // The entry stays after a match, because the same call arrives once at each client: at
            // a table of four it gives four latencies. A later call with the same key replaces the
            // time.
            auto it = latency_.sent.find(Latency::key(c->room()->name, e->sender, call));
            if (it != latency_.sent.end())
              latency_.us.push_back(
                  std::chrono::duration<double, std::micro>(now - it->second).count());
          }
  }

  net::WsTransport inner_;
  Latency& latency_;
  std::function<net::NetClient*()> client_;
  std::deque<net::TransportEvent> queue_;
};

// --- the account service ---

struct Accounts {
  pid_t pid = -1;
  uint16_t port = 0;
  // Waiting after SIGTERM reaps the child and makes sure it has exited before its folder is
  // removed.
  ~Accounts() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool start(const fs::path& dir) {
    port = static_cast<uint16_t>(platform::unused_loopback_port());
    // The low password hashing cost keeps the registration of many bots from dominating the time
    // it takes to seat them.
    std::vector<std::string> args{
        POKER_ACCOUNTS_BIN, "--listen", "127.0.0.1:" + std::to_string(port), "--db",
        "sqlite:" + (dir / "accounts.db").string(), "--mail-outbox", (dir / "mail").string(),
        "--pwhash-ops", "1", "--pwhash-mem-kib", "8", "--log-level", "warn",
        // Every bot registers and connects from 127.0.0.1.
        "--registrations-per-client", "1000000", "--max-connections-per-client", "10000000"};
    // These pointers refer into args, which must not change until posix_spawn has returned. The
    // null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = (dir / "accounts.log").string();
    // Output goes to the log file first and the error stream is then duplicated from it; in the
    // other order, errors would still go to the terminal.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    // Waits about 5 s at most for the port to accept. On giving up the child may still be running;
    // the destructor ends it.
    for (int i = 0; i < 500; ++i) {
      if (platform::loopback_port_accepts(port)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

}  // namespace

// The signal handler does no more than set this flag; the waiting loops look at it every 50 ms and
// leave through the normal clean-up.
std::atomic<bool> g_interrupted{false};
void on_interrupt(int) {
  g_interrupted = true;
}

// Matches on the prefix, so both "--bot-tables 25" and "--bot-tables=25" are recognised before any
// option is parsed.
bool wants_bot_tables(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).rfind("--bot-tables", 0) == 0) return true;
  return false;
}

int run_bot_tables(int argc, char** argv) {
  int tables = 25, seats = 4, server_threads = 1;
  // hardware_concurrency() may return 0, which the clamp turns into one thread; 4 hardware threads
  // give 2, and 16 or more give 8.
  int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
  double seconds = 30, warmup = 20, speed = 1, think = 1.5;
  std::string cpus;
  CLI::App app{"rooms_load --bot-tables: tables of bots running the game against poker-rooms"};
  app.add_option("--bot-tables", tables, "tables of bots")->required()->check(CLI::Range(1, 1000));
  app.add_option("--seats", seats, "bots per table: 4, 6 or 8")
      ->check(CLI::IsMember({4, 6, 8}))
      ->capture_default_str();
  app.add_option("--seconds", seconds, "measured seconds")->capture_default_str();
  app.add_option("--warmup", warmup, "seconds after the last bot sat down before measuring")
      ->capture_default_str();
  app.add_option("--speed", speed, "game seconds per real second")->capture_default_str();
  app.add_option("--think", think, "the bots' think delay, game seconds")->capture_default_str();
  app.add_option("--server-cpus", cpus, "pin the server with taskset -c (e.g. 0 or 0,1)");
  app.add_option("--server-threads", server_threads, "the server's --threads")
      ->capture_default_str();
  app.add_option("--bot-threads", threads,
                 "threads stepping the bots (each at tables of its own boot: 100, 200, ...)")
      ->check(CLI::Range(1, 10))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  platform::set_console_log_level("error");
  rlimit lim{};
  // Each bot needs descriptors of its own in this process, so the soft limit is raised to the hard
  // one. Done before the servers start, so child processes inherit it.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Writing to a connection the other side has closed then returns an error and does not kill the
  // whole run.
  signal(SIGPIPE, SIG_IGN);
  // Interrupted, it still stops both servers and removes its folder.
  signal(SIGINT, on_interrupt);
  signal(SIGTERM, on_interrupt);

  // The bots' device stores sync every chip change: keep them in memory-backed files.
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path dir = base / ("rooms-load-bots-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Declared before the servers, so it is destroyed after them and the folder goes only once they
  // have stopped. The error code keeps remove_all from throwing inside a destructor.
  struct Cleanup {
    fs::path d;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  } cleanup{dir};

  std::vector<std::string> args{"--threads",
                                std::to_string(server_threads),
                                "--log-level",
                                "warn",
                                "--max-connections",
                                "100000",
                                "--max-connections-per-address",
                                "0"};
  // Above speed 1 the bots send more messages per real second than a client playing at normal
  // speed.
  if (speed > 1) args.insert(args.end(), {"--max-msg-rate", "0"});
  std::vector<std::string> prefix;
  if (!cpus.empty()) prefix = {"taskset", "-c", cpus};
  rooms::testing::ServerProcess server(args, prefix);
  Accounts accounts;
  if (!server.started() || !accounts.start(dir)) {
    std::fprintf(stderr, "the servers did not start:\n%s\n", server.log().c_str());
    return 1;
  }
  std::this_thread::sleep_for(200ms);
  // The baseline for memory per client, read before any bot connects.
  const Usage idle = usage_of(server.pid());

  // Each thread steps its own bots at tables of its own boot, so no table
  // mixes bots of two threads (their play-now presses could race).
  enum Phase { seating, measuring, finished };
  // Written only by this thread and read by the workers, which act on a change the next time run()
  // calls them back.
  std::atomic<int> phase{seating};
  std::atomic<int> seated{0};
  struct Worker {
    // Declared before runner, so it is destroyed after it: the bots' transports still remove
    // themselves from live as they go.
    Latency latency;
    std::unique_ptr<bot::BotRunner> runner;
    int64_t frames = 0, frames_at_start = 0;
    int deals = 0;
    std::map<std::string, int> endings_at_start;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Worker>> workers;
  const int count = tables * seats;
  for (int k = 0; k < threads; ++k) {
    auto w = std::make_unique<Worker>();
    bot::RunSettings rs;
    rs.speed = speed;
    rs.out = nullptr;
    Latency* lat = &w->latency;
    // The raw pointer stays good because the Worker is on the heap and only its unique_ptr moves.
    // touch() only queues events, so live does not change during the loop.
    rs.between_frames = [lat] {
      for (MeasuredTransport* t : lat->live) t->touch();
    };
    w->runner = std::make_unique<bot::BotRunner>(rs);
    // The remainder goes to the first threads: 25 tables on 8 threads gives thread 0 four tables
    // and the others three.
    const int my_tables = tables / threads + (k < tables % threads ? 1 : 0);
    for (int i = 0; i < my_tables * seats; ++i) {
      bot::BotOptions o;
      o.data_dir = (dir / ("bot-" + std::to_string(k) + "-" + std::to_string(i + 1))).string();
      o.client.accounts_url = "http://127.0.0.1:" + std::to_string(accounts.port);
      o.client.rooms_address = server.url();
      o.seats = seats;
      o.boot = 100 * (k + 1);
      o.play.think_seconds = think;
      o.play.samples = 2000;
      // Gives every bot a different seed: thread 1 starts at 100,001, far beyond the 8,000 bots
      // the option limits allow in all.
      o.play.seed = 1 + static_cast<uint64_t>(k * 100000 + i);
      o.out = nullptr;
      // The factory is part of the options from which the bot is built, so it cannot hold the bot
      // itself. The slot is null until the bot exists and is filled in below.
      auto slot = std::make_shared<bot::Bot*>(nullptr);
      o.rooms_transport = [lat, slot] {
        return std::make_unique<MeasuredTransport>(*lat, [slot]() -> net::NetClient* {
          return *slot ? &(*slot)->client().net() : nullptr;
        });
      };
      auto b = std::make_unique<bot::Bot>(std::move(o));
      *slot = b.get();
      w->runner->add(std::move(b));
    }
    workers.push_back(std::move(w));
  }
  std::printf(
      "%d tables of %d bots (%d clients) on %d threads, speed %.1f, think %.1f s; seating...\n",
      tables, seats, count, threads, speed, think);
  std::fflush(stdout);

  for (auto& wp : workers) {
    Worker* w = wp.get();
    w->thread = std::thread([w, &phase, &seated] {
      // All bots at a table see the same deals end, so the table's count is the highest among
      // them, not the sum: four bots with 10 each make 10 deals.
      auto endings = [w] {
        std::map<std::string, int> e;
        for (auto& b : w->runner->bots())
          if (b->at_table()) e[b->table_name()] = std::max(e[b->table_name()], b->tally().ended);
        return e;
      };
      int seen = seating, my_seated = 0;
      std::atomic<bool> stop{false};
      w->runner->run(stop, [&] {
        if (seen == seating) {
          const int n =
              static_cast<int>(std::count_if(w->runner->bots().begin(), w->runner->bots().end(),
                                             [](auto& b) { return b->at_table(); }));
          // Adds only the change since the last look, which is negative if a bot has left its
          // table, so seated stays the sum over all threads.
          seated += n - my_seated;
          my_seated = n;
        }
        // Read once, so that the whole step works with a single phase even if this thread's value
        // changes meanwhile.
        const int now = phase;
        if (now == seen) return;
        if (now == measuring) {
          w->frames_at_start = w->runner->frames();
          w->endings_at_start = endings();
          w->latency.us.clear();
          w->latency.measuring = true;
        } else if (now == finished) {
          w->frames = w->runner->frames() - w->frames_at_start;
          // A thread can go from seating straight to finished when not every bot sat down; it then
          // has no starting counts to subtract. A table missing from the starting counts is taken
          // as starting from 0.
          if (seen == measuring)
            for (auto& [t, n] : endings()) w->deals += n - w->endings_at_start[t];
          w->latency.measuring = false;
          stop = true;
        }
        seen = now;
      });
    });
  }

  const auto t0 = Clock::now();
  while (seated < count && Clock::now() - t0 < 300s && !g_interrupted)
    std::this_thread::sleep_for(50ms);
  const bool all_seated = seated == count;
  if (all_seated) {
    std::printf("all seated after %.1f s; warming up %.0f s\n",
                std::chrono::duration<double>(Clock::now() - t0).count(), warmup);
    std::fflush(stdout);
    // Sleeps in short steps so that an interrupt ends the warm-up early.
    for (const auto until = Clock::now() + std::chrono::duration<double>(warmup);
         Clock::now() < until && !g_interrupted;)
      std::this_thread::sleep_for(50ms);
  } else {
    std::fprintf(stderr, "only %d of %d bots sat down in 300 s\n", seated.load(), count);
  }
  const auto m0 = Clock::now();
  const Usage at_start = usage_of(server.pid());
  phase = measuring;
  if (all_seated)
    for (const auto until = Clock::now() + std::chrono::duration<double>(seconds);
         Clock::now() < until && !g_interrupted;)
      std::this_thread::sleep_for(50ms);
  const Usage at_end = usage_of(server.pid());
  const double measured_seconds = std::chrono::duration<double>(Clock::now() - m0).count();
  // Set even when seating failed or was interrupted, because a worker ends its run only on this
  // phase and the joins below would otherwise wait forever.
  phase = finished;
  for (auto& w : workers) w->thread.join();
  if (!all_seated || g_interrupted) return 1;

  std::vector<double> us;
  int deals = 0;
  int64_t frames = 0;
  for (auto& w : workers) {
    // The threads have been joined, so their results can be read without locks.
    us.insert(us.end(), w->latency.us.begin(), w->latency.us.end());
    deals += w->deals;
    frames += w->frames;
  }
  const double cpu = (at_end.cpu_seconds - at_start.cpu_seconds) / measured_seconds * 100;
  std::printf("measured %.1f s: %d deals, %.2f deals/s (%.3f per table per second)\n",
              measured_seconds, deals, deals / measured_seconds, deals / measured_seconds / tables);
  std::printf("table call delivery: %zu arrivals, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              us.size(), percentile(us, 0.5) / 1000, percentile(us, 0.99) / 1000,
              us.empty() ? 0 : *std::max_element(us.begin(), us.end()) / 1000);
  // Only growth since the idle reading is shared out: from 10,000 to 30,000 KiB with 100 clients
  // is 200 KiB each.
  std::printf("server: %.0f%% CPU, %.1f KiB per client (RSS %ld KiB, %ld KiB idle)\n", cpu,
              static_cast<double>(at_end.rss_kib - idle.rss_kib) / count, at_end.rss_kib,
              idle.rss_kib);
  // Counts 50 frames as one game second and averages over the threads: 3,000 frames on 2 threads
  // in 30 s is 1.0. A figure below the asked speed means the bots could not be stepped fast
  // enough.
  std::printf("bots: %.2f game seconds per second on each thread (asked %.1f)\n",
              static_cast<double>(frames) / threads / 50.0 / measured_seconds, speed);
  return 0;
}

}  // namespace rooms_load
