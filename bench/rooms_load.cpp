// rooms_load: starts poker-rooms (optionally pinned with taskset) and drives
// it over loopback with the table's traffic shape: rooms of 8 clients, each
// streaming its object's state 10 times a second and making a remote call to
// the others every 2 s. Prints delivery latency (p50/p99/max), deliveries per
// second (one message reaching 7 others is 7 deliveries), the server's CPU
// and its memory per connected client.
//
// --saturate instead keeps a window of via-room calls in flight per client
// (each reaches all 8 members, the sender included) to find the most the
// server can deliver.
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/net/codec.h"
#include "services/rooms/test_support.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace platform::net;
using namespace std::chrono_literals;

const Clock::time_point g_epoch = Clock::now();
int32_t now_us() {
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_epoch).count());
}

constexpr size_t kHistUs = 1'000'000;  // 1 us buckets up to 1 s

struct Worker {
  asio::io_context ioc{1};
  std::vector<uint32_t> hist = std::vector<uint32_t>(kHistUs + 1, 0);
  uint64_t deliveries = 0;
  int64_t max_us = 0;
  std::thread thread;
};

std::atomic<bool> g_measuring{false};
std::atomic<int> g_joined{0};
std::atomic<int> g_created{0};
std::atomic<int> g_failed{0};

struct Settings {
  int rooms = 250;
  int per_room = 8;
  double seconds = 10;
  double warmup = 2;
  double stream_hz = 10;
  double call_period = 2;
  bool saturate = false;
  int window = 8;
};

class LoadClient : public std::enable_shared_from_this<LoadClient> {
 public:
  LoadClient(Worker& w, const Settings& s, int room, bool leader)
      : w_(w), s_(s), ws_(w.ioc), timer_(w.ioc), room_(room), leader_(leader) {}

  void start(tcp::endpoint ep) {
    beast::get_lowest_layer(ws_).async_connect(
        ep, [self = shared_from_this()](beast::error_code ec) {
          if (ec) return self->failed("connect", ec);
          beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
          self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code ec) {
            if (ec) return self->failed("handshake", ec);
            self->ws_.binary(true);
            std::string name = "room-" + std::to_string(self->room_);
            self->send(Hello{"poker", "bench", "p"});
            if (self->leader_)
              self->send(CreateRoom{name, 8, {}, {}, true, true});
            else
              self->send(JoinRoom{name});
            self->read();
          });
        });
  }

  void start_traffic() {
    asio::post(w_.ioc, [self = shared_from_this()] {
      if (self->s_.saturate) {
        for (int i = 0; i < self->s_.window; i++) self->send_call(RpcMode::via_room);
      } else {
        std::mt19937 rng(static_cast<unsigned>(self->room_ * 97 + self->self_));
        auto period = std::chrono::microseconds(static_cast<int64_t>(1e6 / self->s_.stream_hz));
        self->tick_every_ = period;
        self->calls_every_ =
            std::max(1, static_cast<int>(self->s_.call_period * self->s_.stream_hz + 0.5));
        self->next_tick_ = Clock::now() + std::chrono::microseconds(rng() % period.count());
        self->tick_ = static_cast<int>(rng() % self->calls_every_);
        self->arm();
      }
    });
  }

 private:
  void failed(const char* what, beast::error_code ec) {
    if (!g_measuring)
      std::fprintf(stderr, "client of room %d: %s: %s\n", room_, what, ec.message().c_str());
    g_failed++;
  }

  void arm() {
    timer_.expires_at(next_tick_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->next_tick_ += self->tick_every_;
      StreamWrite sw;
      sw.entries.push_back({self->view_, {now_us(), self->seq_++}});
      self->send(sw);
      if (++self->tick_ % self->calls_every_ == 0) self->send_call(RpcMode::all);
      self->arm();
    });
  }

  void send_call(RpcMode mode) { send(Rpc{mode, 0, {Call{1, "Tick", {now_us()}}}}); }

  void send(const ClientMessage& m) {
    encode(m, pending_);
    if (!writing_) write();
  }

  void write() {
    if (pending_.empty()) return;
    writing_ = true;
    out_.swap(pending_);
    pending_.clear();
    ws_.async_write(asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) return self->failed("write", ec);
      self->write();
    });
  }

  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        if (ec != asio::error::operation_aborted && ec != websocket::error::closed)
          self->failed("read", ec);
        return;
      }
      self->on_frame();
      self->read();
    });
  }

  void record(int32_t sent) {
    if (!g_measuring) return;
    int64_t lat = now_us() - sent;
    if (lat < 0) lat = 0;
    w_.hist[std::min<size_t>(static_cast<size_t>(lat), kHistUs)]++;
    w_.max_us = std::max(w_.max_us, lat);
    w_.deliveries++;
  }

  void on_frame() {
    auto frame = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    auto d = decode_server_frame(frame);
    if (!d.ok()) {
      std::fprintf(stderr, "bad frame from the server: %s\n", d.error.c_str());
      g_failed++;
      return;
    }
    for (auto& m : d.messages) {
      if (auto* j = std::get_if<Joined>(&m)) {
        self_ = j->self;
        view_ = self_ * kViewIdsPerPlayer + 1;
        send(Instantiate{view_, "Seat", 0, 0, 0});
        if (leader_) g_created++;
        g_joined++;
      } else if (auto* se = std::get_if<StreamEvent>(&m)) {
        for (auto& e : se->entries)
          if (!e.values.empty())
            if (auto* t = std::get_if<int32_t>(&e.values[0])) record(*t);
      } else if (auto* rpc = std::get_if<RpcEvent>(&m)) {
        for (auto& c : rpc->calls)
          if (!c.args.empty())
            if (auto* t = std::get_if<int32_t>(&c.args[0])) record(*t);
        if (s_.saturate && rpc->sender == self_) send_call(RpcMode::via_room);
      } else if (auto* r = std::get_if<Refused>(&m)) {
        std::fprintf(stderr, "refused: %s\n", r->text.c_str());
        g_failed++;
      }
    }
  }

  Worker& w_;
  const Settings& s_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer in_;
  std::string pending_, out_;
  bool writing_ = false;
  int room_;
  bool leader_;
  PlayerNumber self_ = 0;
  ViewId view_ = 0;
  int32_t seq_ = 0;
  int tick_ = 0;
  int calls_every_ = 20;
  Clock::duration tick_every_{};
  Clock::time_point next_tick_{};
};

struct ProcSample {
  double cpu_seconds = 0;
  long rss_kib = 0;
};

ProcSample sample(pid_t pid) {
  ProcSample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    s.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = std::stol(line.substr(6));
  return s;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound) {
  auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline || g_failed > 0) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  std::string cpus;
  int server_threads = 1;
  int threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency() - 2));
  CLI::App app{"rooms_load: load generator for poker-rooms over loopback"};
  app.add_option("--rooms", s.rooms, "rooms")->capture_default_str();
  app.add_option("--per-room", s.per_room, "clients per room (at most 8)")
      ->check(CLI::Range(2, 8))
      ->capture_default_str();
  app.add_option("--seconds", s.seconds, "measured seconds")->capture_default_str();
  app.add_option("--warmup", s.warmup, "seconds of traffic before measuring")
      ->capture_default_str();
  app.add_option("--stream-hz", s.stream_hz, "stream ticks per second per client")
      ->capture_default_str();
  app.add_option("--call-period", s.call_period, "seconds between remote calls of a client")
      ->capture_default_str();
  app.add_flag("--saturate", s.saturate,
               "closed loop of via-room calls: the most the server delivers");
  app.add_option("--window", s.window, "via-room calls in flight per client when saturating")
      ->capture_default_str();
  app.add_option("--server-cpus", cpus, "pin the server with taskset -c (e.g. 0 or 0,1)");
  app.add_option("--server-threads", server_threads, "the server's --threads")
      ->capture_default_str();
  app.add_option("--threads", threads, "load generator threads")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }

  std::vector<std::string> args{"--threads",
                                std::to_string(server_threads),
                                "--log-level",
                                "warn",
                                "--max-connections",
                                "100000",
                                "--max-connections-per-address",
                                "0"};
  if (s.saturate) {
    args.insert(args.end(), {"--max-msg-rate", "0"});
  }
  std::vector<std::string> prefix;
  if (!cpus.empty()) prefix = {"taskset", "-c", cpus};
  rooms::testing::ServerProcess server(args, prefix);
  if (!server.started()) {
    std::fprintf(stderr, "poker-rooms did not start:\n%s\n", server.log().c_str());
    return 1;
  }
  std::this_thread::sleep_for(200ms);
  ProcSample base = sample(server.pid());

  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < threads; i++) workers.push_back(std::make_unique<Worker>());
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& w : workers) {
    guards.emplace_back(w->ioc.get_executor());
    w->thread = std::thread([&ioc = w->ioc] { ioc.run(); });
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), server.port());
  std::vector<std::shared_ptr<LoadClient>> clients;
  const int total = s.rooms * s.per_room;
  for (int r = 0; r < s.rooms; r++) {
    auto c = std::make_shared<LoadClient>(*workers[clients.size() % workers.size()], s, r, true);
    clients.push_back(c);
    c->start(ep);
  }
  if (!wait_until([&] { return g_created == s.rooms; }, 60s)) {
    std::fprintf(stderr, "rooms were not created (%d of %d)\n", g_created.load(), s.rooms);
    return 1;
  }
  for (int r = 0; r < s.rooms; r++) {
    for (int k = 1; k < s.per_room; k++) {
      auto c = std::make_shared<LoadClient>(*workers[clients.size() % workers.size()], s, r, false);
      clients.push_back(c);
      c->start(ep);
    }
  }
  if (!wait_until([&] { return g_joined == total; }, 60s)) {
    std::fprintf(stderr, "clients did not join (%d of %d)\n", g_joined.load(), total);
    return 1;
  }
  std::this_thread::sleep_for(300ms);
  ProcSample joined = sample(server.pid());

  for (auto& c : clients) c->start_traffic();
  std::this_thread::sleep_for(std::chrono::duration<double>(s.warmup));
  ProcSample before = sample(server.pid());
  auto t0 = Clock::now();
  g_measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(s.seconds));
  g_measuring = false;
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  ProcSample after = sample(server.pid());

  for (auto& w : workers) w->ioc.stop();
  for (auto& w : workers) w->thread.join();

  std::vector<uint64_t> hist(kHistUs + 1, 0);
  uint64_t deliveries = 0;
  int64_t max_us = 0;
  for (auto& w : workers) {
    for (size_t i = 0; i <= kHistUs; i++) hist[i] += w->hist[i];
    deliveries += w->deliveries;
    max_us = std::max(max_us, w->max_us);
  }
  auto percentile = [&](double p) {
    uint64_t want = static_cast<uint64_t>(p * static_cast<double>(deliveries)), seen = 0;
    for (size_t i = 0; i <= kHistUs; i++) {
      seen += hist[i];
      if (seen > want) return static_cast<double>(i) / 1000.0;
    }
    return static_cast<double>(kHistUs) / 1000.0;
  };

  std::printf(
      "rooms_load: %d rooms x %d clients, %s, server %s, %d I/O thread(s)\n", s.rooms, s.per_room,
      s.saturate ? ("saturation (window " + std::to_string(s.window) + " via-room calls)").c_str()
                 : "table traffic (stream 10/s, call every 2 s)",
      cpus.empty() ? "unpinned" : ("on cpus " + cpus).c_str(), server_threads);
  std::printf("deliveries: %llu in %.2f s = %.0f per second\n",
              static_cast<unsigned long long>(deliveries), wall,
              static_cast<double>(deliveries) / wall);
  std::printf("latency: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(0.50),
              percentile(0.99), static_cast<double>(max_us) / 1000.0);
  std::printf("server cpu: %.0f%% of one core\n",
              100.0 * (after.cpu_seconds - before.cpu_seconds) / wall);
  std::printf(
      "server memory: %ld KiB idle, %ld KiB with %d clients joined, %ld KiB under load: "
      "%.2f KiB per client joined, %.2f KiB under load\n",
      base.rss_kib, joined.rss_kib, total, after.rss_kib,
      static_cast<double>(joined.rss_kib - base.rss_kib) / total,
      static_cast<double>(after.rss_kib - base.rss_kib) / total);
  if (g_failed > 0) std::printf("errors: %d\n", g_failed.load());
  return g_failed > 0 ? 1 : 0;
}
