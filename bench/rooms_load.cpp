// rooms_load: starts poker-rooms (optionally pinned with taskset) and drives
// it over loopback. The default mode, "table", runs rooms of 8 clients with
// the table's traffic shape: each client streams its object's state 10 times
// a second and makes a remote call to the others every 2 s. It prints delivery
// latency (p50/p99/max), deliveries per second (one message reaching 7 others
// is 7 deliveries), the server's CPU and its memory per connected client.
//
// --saturate instead keeps a window of via-room calls in flight per client
// (each reaches all 8 members, the sender included) to find the most the
// server can deliver. Other modes: `rooms_load --help`.
#include "bench/rooms_load.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "bench/rooms_load_bots.h"
#include "platform/net/codec.h"

namespace rooms_load {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace platform::net;
using namespace std::chrono_literals;

namespace {

// Set during static initialisation, before main. Sender and receiver live in this one process, so
// a stamp and its reading share this origin and subtract to a latency with no clock
// synchronisation.
const Clock::time_point g_epoch = Clock::now();

// A function-local static, built on first use: add_mode() runs from static initialisers in several
// files, whose relative order is unspecified, so a namespace-scope vector might not exist yet when
// the first mode registers.
std::vector<Mode>& modes() {
  static std::vector<Mode> all;
  return all;
}

}  // namespace

// An int32_t of microseconds spans about 35 minutes from g_epoch. Receivers look for exactly this
// type to recognise a stamp, so the return type and the checks in on_frame() must change together.
int32_t now_us() {
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_epoch).count());
}

// --- Histogram ---

void Histogram::add(int64_t us) {
  // Without this a negative value would turn into a huge size_t and land in the last bucket.
  if (us < 0) us = 0;
  // 1234 us counts in bucket 1234; 2,500,000 us is clamped to the last one, 1,000,000.
  buckets_[std::min<size_t>(static_cast<size_t>(us), kBuckets - 1)]++;
  // Keeps the unclamped value, so max_ms() can exceed the 1000 ms at which percentiles stop.
  max_us_ = std::max(max_us_, us);
  count_++;
}

// Adds the counts bucket by bucket, so percentiles of the result are those of all samples
// together, which averaging the workers' own percentiles would not give.
void Histogram::merge(const Histogram& other) {
  for (size_t i = 0; i < kBuckets; i++) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  max_us_ = std::max(max_us_, other.max_us_);
}

// Walks up the buckets until more than p * count samples have been seen. With samples of 100, 200,
// 300 and 400 us and p = 0.5, want is 2, the running count passes it at the third sample, and the
// result is 0.3 ms.
double Histogram::percentile_ms(double p) const {
  const auto want = static_cast<uint64_t>(p * static_cast<double>(count_));
  uint64_t seen = 0;
  for (size_t i = 0; i < kBuckets; i++) {
    seen += buckets_[i];
    if (seen > want) return static_cast<double>(i) / 1000.0;
  }
  // Reached when no bucket takes the count past want, as with p = 1 or an empty histogram.
  return static_cast<double>(kBuckets - 1) / 1000.0;
}

// --- /proc ---

namespace {

// User and system seconds from a /proc .../stat file.
double stat_cpu_seconds(const std::string& path) {
  std::ifstream stat(path);
  std::string line;
  std::getline(stat, line);
  // The second field is the command name in parentheses and may itself hold spaces or parentheses,
  // so fields can only be split reliably after the last ')'.
  auto close = line.rfind(')');
  // A process or thread that has already gone leaves the line empty and counts as 0 seconds.
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the space after it, so the first field read below is number 3, the
  // state.
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Counts as proc(5) does, from 1: field 14 is user time and field 15 system time.
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Both are in clock ticks: 150 + 100 ticks at 100 ticks per second make 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

// The CPU figures are totals since the process or thread started, so callers take two samples and
// subtract. Memory is the value at this moment.
ProcSample sample(pid_t pid) {
  ProcSample s;
  const std::string dir = "/proc/" + std::to_string(pid);
  s.cpu_seconds = stat_cpu_seconds(dir + "/stat");
  std::error_code ec;
  // With the error_code overload a process that cannot be listed gives an empty range instead of
  // an exception, and the thread map stays empty.
  for (auto& e : std::filesystem::directory_iterator(dir + "/task", ec))
    s.thread_cpu_seconds[std::stoi(e.path().filename().string())] =
        stat_cpu_seconds(e.path().string() + "/stat");
  std::string line;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = std::stol(line.substr(6));
  return s;
}

// Does one blocking request on an io_context of its own, so it runs on the caller's thread and
// needs no Workers.
std::map<std::string, uint64_t> server_stats(uint16_t port) {
  namespace http = beast::http;
  std::map<std::string, uint64_t> out;
  try {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(5s);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req(http::verb::get, "/stats", 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    // The body is read as pairs of a name and a whole number separated by white space; reading
    // ends at the first pair that does not fit.
    std::istringstream lines(res.body());
    std::string name;
    uint64_t value = 0;
    while (lines >> name >> value) out[name] = value;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "GET /stats failed: %s\n", e.what());
  }
  return out;
}

// --- Workers ---

Workers::Workers(int n) {
  // At least one loop, whatever n is: TableLoad::start() picks a client's loop modulo size().
  for (int i = 0; i < std::max(1, n); i++) {
    loops_.push_back(std::make_unique<Loop>());
    // Keeps run() from returning while a loop has nothing to do, as before the first client is
    // posted to it.
    guards_.emplace_back(loops_.back()->ioc.get_executor());
  }
  for (auto& l : loops_) l->thread = std::thread([&ioc = l->ioc] { ioc.run(); });
}

// A std::thread that is still joinable when destroyed ends the program, so the threads are joined
// here if stop() was not called earlier.
Workers::~Workers() {
  stop();
}

// Posts a marker to each loop and waits for it. A loop has one thread and runs posted handlers in
// order, so once the marker runs, a handler that saw measuring still set has finished, and its
// histogram writes are visible to the waiting thread.
void Workers::settle() {
  for (auto& l : loops_) {
    std::promise<void> done;
    asio::post(l->ioc, [&] { done.set_value(); });
    done.get_future().wait_for(5s);
  }
}

void Workers::stop() {
  // Tells all loops to stop before joining the first, so they wind down together. Handlers still
  // queued are not run. A second call does nothing more, since the threads are no longer joinable.
  for (auto& l : loops_) l->ioc.stop();
  for (auto& l : loops_)
    if (l->thread.joinable()) l->thread.join();
}

// --- the server ---

namespace {

// The flags a poker-rooms binary knows, from its --help.
std::string help_of(const std::string& binary) {
  std::string out;
  // Takes stderr along with stdout, wherever the binary prints its help. If popen fails the result
  // is empty, and start_server() then finds no flag known.
  if (FILE* p = popen((binary + " --help 2>&1").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

std::unique_ptr<rooms::testing::ServerProcess> start_server(const Common& common,
                                                            std::vector<std::string> extra) {
  std::vector<std::string> args{"--threads", std::to_string(common.server_threads), "--log-level",
                                "warn"};
  // The order sets precedence: defaults, then the mode's flags, then those from --server-arg,
  // which are promised to win and so must come last.
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), common.server_args.begin(), common.server_args.end());
  if (!common.server_bin.empty()) {
    // An older build may not know every flag (each takes a value): leave those out.
    const std::string help = help_of(common.server_bin);
    std::vector<std::string> known;
    // Steps by two, which relies on args being strict pairs of a flag and its value.
    for (size_t i = 0; i < args.size(); i += 2) {
      // The trailing space or '=' demands the whole name. Without it, --max-connections would
      // count as known to a binary that only lists --max-connections-per-address.
      if (help.find(args[i] + " ") == std::string::npos &&
          help.find(args[i] + "=") == std::string::npos) {
        std::fprintf(stderr, "(%s does not know %s: left out)\n", common.server_bin.c_str(),
                     args[i].c_str());
        // Drops the value together with its flag, since the loop moves on by a pair.
        continue;
      }
      known.push_back(args[i]);
      if (i + 1 < args.size()) known.push_back(args[i + 1]);
    }
    args = std::move(known);
  }
  std::vector<std::string> prefix;
  // The prefix goes in front of the server's command line, so taskset sets the affinity and then
  // runs the server under it.
  if (!common.server_cpus.empty()) prefix = {"taskset", "-c", common.server_cpus};
  auto server = std::make_unique<rooms::testing::ServerProcess>(args, prefix, common.server_bin);
  if (!server->started()) {
    std::fprintf(stderr, "poker-rooms did not start:\n%s\n", server->log().c_str());
    return nullptr;
  }
  return server;
}

tcp::endpoint endpoint_of(const rooms::testing::ServerProcess& server) {
  return {asio::ip::make_address("127.0.0.1"), server.port()};
}

// Polls every 10 ms on the caller's thread, so conditions that watch the workers must read
// atomics. done() is tested first: a goal already reached counts as success even if the time is up
// or failed() holds.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound,
                const std::function<bool()>& failed) {
  auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline || failed()) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// --- TableLoad ---

struct TableLoad::Shared {
  TableSettings s;
  // Flipped by the main thread while worker threads read it for each event.
  std::atomic<bool> measuring{false};
  // Raised on the worker threads and polled by TableLoad::start(). A room's creator counts in both
  // created and joined.
  std::atomic<int> joined{0}, created{0}, failed{0};
  std::vector<Histogram> latency, lateness;  // one per worker, touched by its thread only
  // Indexed by worker like the histograms, so plain integers do without locks.
  std::vector<uint64_t> deliveries;
};

// One simulated player. Its socket, timer and buffers belong to the single thread of its loop, so
// nothing here is locked; entry from another thread goes through asio::post. Each pending
// operation holds a shared_ptr to the client, which keeps it alive until the handler has run.
class TableLoad::Client : public std::enable_shared_from_this<TableLoad::Client> {
 public:
  Client(asio::io_context& ioc, size_t worker, Shared& shared, int room, bool leader)
      : ioc_(ioc),
        worker_(worker),
        sh_(shared),
        ws_(ioc),
        timer_(ioc),
        room_(room),
        leader_(leader) {}

  // Must run on the client's own loop; TableLoad::start() posts it there. Connect, handshake and
  // the opening messages follow as a chain of handlers, and the first error ends it.
  void start(tcp::endpoint ep) {
    auto& sock = beast::get_lowest_layer(ws_).socket();
    beast::error_code ec;
    // Binding needs an open socket, so it is opened by hand here; port 0 lets the kernel choose
    // one.
    if (!sh_.s.source_address.empty()) {
      sock.open(tcp::v4(), ec);
      sock.bind({asio::ip::make_address(sh_.s.source_address), 0}, ec);
      if (ec) return failed("bind", ec);
    }
    beast::get_lowest_layer(ws_).async_connect(
        ep, [self = shared_from_this()](beast::error_code ec) {
          if (ec) return self->failed("connect", ec);
          // Turns off Nagle's algorithm, which could hold small frames back and add the sender's
          // waiting time to the measured latency.
          beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
          self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code ec) {
            if (ec) return self->failed("handshake", ec);
            self->ws_.binary(true);
            std::string name = self->sh_.s.room_prefix + std::to_string(self->room_);
            // The order on the wire is the order of these calls. Hello starts a write at once;
            // what follows gathers in pending_ and leaves together when that write completes.
            self->send(Hello{"poker", "bench", "p"});
            if (self->sh_.s.placed) self->send(Forwarded{});
            if (self->leader_)
              self->send(CreateRoom{name, 8, {}, {}, true, true});
            else
              self->send(JoinRoom{name});
            self->read();
          });
        });
  }

  // Posted because the timer and socket may only be touched on the loop's thread. The TCP socket
  // is closed directly, without a WebSocket closing handshake; the pending read then ends with
  // operation_aborted, which read() does not count as a failure.
  void close() {
    asio::post(ioc_, [self = shared_from_this()] {
      beast::error_code ec;
      self->timer_.cancel();
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

  // Needs a client that has joined: the seed uses self_ and the ticks stream view_, both set by
  // the Joined message.
  void start_traffic() {
    asio::post(ioc_, [self = shared_from_this()] {
      const TableSettings& s = self->sh_.s;
      if (s.saturate) {
        // Fills the window once. on_frame() sends one new call for each of its own that comes
        // back, so the number in flight stays at s.window.
        for (int i = 0; i < s.window; i++) self->send_call(RpcMode::via_room);
        return;
      }
      // Seeded from room and player number, so the same placement gives the same phases in each
      // run.
      std::mt19937 rng(static_cast<unsigned>(self->room_ * 97 + self->self_));
      auto period = std::chrono::microseconds(static_cast<int64_t>(1e6 / s.stream_hz));
      self->tick_every_ = period;
      // Turns the call period into a number of ticks, rounded: 2 s at 10 Hz is 20. At least 1,
      // since the modulo below and in arm() divides by it.
      self->calls_every_ = std::max(1, static_cast<int>(s.call_period * s.stream_hz + 0.5));
      // A random phase within one period spreads the clients' ticks out instead of firing them all
      // at once.
      self->next_tick_ = Clock::now() + std::chrono::microseconds(rng() % period.count());
      // Likewise spreads the remote calls: with 20 ticks per call, a client starting at 17 makes
      // its first call on its third tick.
      self->tick_ = static_cast<int>(rng() % self->calls_every_);
      self->arm();
    });
  }

 private:
  // Counts the error in any case but prints it only outside the measured span. A count above zero
  // makes TableLoad::start() give up and run_table() return 1.
  void failed(const char* what, beast::error_code ec) {
    if (!sh_.measuring)
      std::fprintf(stderr, "client of room %d: %s: %s\n", room_, what, ec.message().c_str());
    sh_.failed++;
  }

  // One step of the tick loop: wait, record how late the timer ran, stream the state, perhaps make
  // a remote call, then arm again.
  void arm() {
    timer_.expires_at(next_tick_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // close() cancelled the timer; returning without arming again ends the loop.
      if (ec) return;
      Shared& sh = self->sh_;
      // Lateness shows whether the generator itself keeps up. If its timers run late, the delivery
      // latencies may owe something to this process as well as to the server.
      if (sh.measuring)
        sh.lateness[self->worker_].add(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - self->next_tick_)
                .count());
      // Advances from the planned time, not from now, so delays do not add up: a tick due at 100
      // ms that runs at 103 ms is followed by one at 200 ms, not 203 ms. After a long stall the
      // missed ticks fire back to back.
      self->next_tick_ += self->tick_every_;
      StreamWrite sw;
      // The stamp has to be the first value, where on_frame() looks for it. The sequence number
      // makes the state differ on each tick.
      sw.entries.push_back({self->view_, {now_us(), self->seq_++}});
      self->send(sw);
      if (++self->tick_ % self->calls_every_ == 0) self->send_call(RpcMode::all);
      self->arm();
    });
  }

  // The stamp is the call's first argument, where on_frame() expects it.
  void send_call(RpcMode mode) { send(Rpc{mode, 0, {Call{1, "Tick", {now_us()}}}}); }

  // Encodes into pending_ and starts a write only if none is running. Messages sent meanwhile
  // share the next frame, so under load one frame can carry many.
  void send(const ClientMessage& m) {
    encode(m, pending_);
    if (!writing_) write();
  }

  // A WebSocket stream allows one async_write at a time, and its buffer must stay untouched until
  // completion. So out_ holds the frame in flight while pending_ collects the next one, and the
  // completion handler calls write() again for what has gathered.
  void write() {
    // Ends the chain. writing_ is already false here, so the next send() starts a new one.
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

  // Keeps a single read outstanding: the next starts only after on_frame() has used up the buffer.
  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        // The end of a connection, by close() here or by a closing handshake, is not an error.
        // Anything else counts as a failure.
        if (ec != asio::error::operation_aborted && ec != websocket::error::closed)
          self->failed("read", ec);
        return;
      }
      self->on_frame();
      self->read();
    });
  }

  // Runs on the receiver's side, once per stamped value, so one message that reaches 7 others adds
  // 7 deliveries. Only this worker's slot is touched.
  void record(int32_t sent) {
    if (!sh_.measuring) return;
    sh_.latency[worker_].add(now_us() - sent);
    sh_.deliveries[worker_]++;
  }

  void on_frame() {
    // A flat buffer holds the frame in one piece: decoded where it lies.
    auto d = decode_server_frame(
        std::string_view(static_cast<const char*>(in_.data().data()), in_.size()));
    // Done before the error check, so that the buffer is empty for the next async_read, which
    // would otherwise append to this frame.
    in_.consume(in_.size());
    if (!d.ok()) {
      std::fprintf(stderr, "bad frame from the server: %s\n", d.error.c_str());
      sh_.failed++;
      return;
    }
    for (auto& m : d.messages) {
      if (auto* j = std::get_if<Joined>(&m)) {
        self_ = j->self;
        // Each player number has a block of kViewIdsPerPlayer ids, and this takes the one just
        // after the block's base, so members of a room do not share an id. If a block were 1000
        // ids, player 3 would get 3001.
        view_ = self_ * kViewIdsPerPlayer + 1;
        send(Instantiate{view_, "Seat", 0, 0, 0});
        // Counted only after self_ and view_ are set and Instantiate is queued: start_traffic()
        // may follow as soon as the last client is counted.
        if (leader_) sh_.created++;
        sh_.joined++;
      } else if (auto* se = std::get_if<StreamEvent>(&m)) {
        for (auto& e : se->entries)
          if (!e.values.empty())
            if (auto* t = std::get_if<int32_t>(&e.values[0])) record(*t);
      } else if (auto* rpc = std::get_if<RpcEvent>(&m)) {
        for (auto& c : rpc->calls)
          if (!c.args.empty())
            if (auto* t = std::get_if<int32_t>(&c.args[0])) record(*t);
        // The client's own call has come back, which frees one place in its window; a new call
        // fills it.
        if (sh_.s.saturate && rpc->sender == self_) send_call(RpcMode::via_room);
      } else if (auto* r = std::get_if<Refused>(&m)) {
        std::fprintf(stderr, "refused: %s\n", r->text.c_str());
        sh_.failed++;
      }
    }
  }

  asio::io_context& ioc_;
  size_t worker_;
  Shared& sh_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer in_;
  // The next frame being gathered, and the one being written.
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

TableLoad::TableLoad(Workers& workers, TableSettings settings, tcp::endpoint server)
    : shared_(std::make_shared<Shared>()), workers_(workers), server_(server) {
  // The per-worker vectors get their final size before any client exists. Workers index them
  // without a lock, so they must not be resized later.
  shared_->s = std::move(settings);
  shared_->latency.resize(workers.size());
  shared_->lateness.resize(workers.size());
  shared_->deliveries.resize(workers.size());
}

TableLoad::~TableLoad() = default;

// Works in two phases because a room must exist before others can join it: all creators connect
// first, and the remaining clients only once every room is reported created. Each phase has the
// full bound to itself.
bool TableLoad::start(std::chrono::seconds bound) {
  const TableSettings& s = shared_->s;
  auto add = [&](int room, bool leader) {
    // Deals clients out in turn: with 4 workers, client 5 goes to loop 1.
    const size_t w = clients_.size() % workers_.size();
    clients_.push_back(std::make_shared<Client>(workers_.at(w), w, *shared_, room, leader));
    asio::post(workers_.at(w), [c = clients_.back(), ep = server_] { c->start(ep); });
  };
  // A single failure among the clients ends the wait early instead of running out the time.
  auto failed = [&] { return shared_->failed > 0; };
  for (int r = 0; r < s.rooms; r++) add(r, true);
  if (!wait_until([&] { return shared_->created == s.rooms; }, bound, failed)) {
    std::fprintf(stderr, "rooms were not created (%d of %d)\n", shared_->created.load(), s.rooms);
    return false;
  }
  // k starts at 1 because the room's creator is already one of its per_room members.
  for (int r = 0; r < s.rooms; r++)
    for (int k = 1; k < s.per_room; k++) add(r, false);
  // Creators count too, so 250 rooms of 8 wait for 2000.
  if (!wait_until([&] { return shared_->joined == clients(); }, bound, failed)) {
    std::fprintf(stderr, "clients did not join (%d of %d)\n", shared_->joined.load(), clients());
    return false;
  }
  return true;
}

void TableLoad::start_traffic() {
  for (auto& c : clients_) c->start_traffic();
}

void TableLoad::close() {
  for (auto& c : clients_) c->close();
}

void TableLoad::measure(bool on) {
  shared_->measuring = on;
}

Histogram TableLoad::latency() const {
  Histogram h;
  for (auto& w : shared_->latency) h.merge(w);
  return h;
}

Histogram TableLoad::timer_lateness() const {
  Histogram h;
  for (auto& w : shared_->lateness) h.merge(w);
  return h;
}

uint64_t TableLoad::deliveries() const {
  uint64_t n = 0;
  for (auto d : shared_->deliveries) n += d;
  return n;
}

int TableLoad::failures() const {
  return shared_->failed;
}

int TableLoad::clients() const {
  return static_cast<int>(clients_.size());
}

// Returns a value only so that a static initialiser can call it. main() keeps pointers into the
// list, so modes must all be registered before main() walks it.
bool add_mode(Mode mode) {
  modes().push_back(std::move(mode));
  return true;
}

namespace {

// --- receive steering ---

// "0-3,5" -> {0, 1, 2, 3, 5}.
std::set<int> parse_cpus(const std::string& list) {
  std::set<int> out;
  std::stringstream ss(list);
  for (std::string part; std::getline(ss, part, ',');) {
    if (part.empty()) continue;
    auto dash = part.find('-');
    // Without a dash, substr(0, npos) is the whole part, and hi becomes the same CPU.
    const int lo = std::stoi(part.substr(0, dash));
    const int hi = dash == std::string::npos ? lo : std::stoi(part.substr(dash + 1));
    for (int c = lo; c <= hi; c++) out.insert(c);
  }
  return out;
}

std::string cpu_list(const std::set<int>& cpus) {
  std::string out;
  for (int c : cpus) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

// The sysfs form of a CPU mask: hex words of 32 CPUs, the highest first, comma-separated.
std::string cpu_mask(const std::set<int>& cpus) {
  // The highest CPU sets the number of words. For {0, 33} there are two: CPU 33 is bit 1 of the
  // upper word, giving "00000002,00000001". An empty set gives one word of zeros.
  const int words = cpus.empty() ? 1 : *cpus.rbegin() / 32 + 1;
  std::string out;
  for (int w = words - 1; w >= 0; w--) {
    uint32_t bits = 0;
    for (int c : cpus)
      if (c / 32 == w) bits |= 1u << (c % 32);
    char word[16];
    std::snprintf(word, sizeof word, "%08x", bits);
    out += (out.empty() ? "" : ",") + std::string(word);
  }
  return out;
}

// Returns false so that steer_receive() can report and give up in one statement.
bool fail_steering(const std::string& what) {
  std::fprintf(stderr, "rooms_load: --steer-receive: %s\n", what.c_str());
  return false;
}

// Puts this process (and the server it starts) in a network namespace of its
// own whose loopback hands its receive work to the generator's CPUs. Must run
// before any thread starts.
bool steer_receive(Common& common) {
  if (geteuid() != 0)
    return fail_steering(
        "needs root (it makes a network namespace and sets its loopback's rps_cpus); run it as "
        "root or without --steer-receive");
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return fail_steering(std::strerror(errno));
  std::set<int> generator;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &set)) generator.insert(c);
  // What remains is every CPU this process may use except the server's: with 0-7 allowed and the
  // server on 0,1 it is 2 to 7, and the mask is 000000fc.
  for (int c : parse_cpus(common.server_cpus)) generator.erase(c);
  if (generator.empty())
    return fail_steering("no CPU left for the load generator besides --server-cpus " +
                         common.server_cpus + " (pin rooms_load with taskset to others)");
  // unshare moves only the calling thread; threads and children created afterwards inherit the
  // namespaces, hence the need to run first. The mount namespace is there for the sysfs mount
  // below, and the private remount before it keeps that mount from spreading to the rest of the
  // system.
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return fail_steering(std::string("cannot make a network namespace: ") + std::strerror(errno));
  // A sysfs of our own, so that /sys/class/net shows the new namespace's devices.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
    return fail_steering(std::string("cannot mount sysfs: ") + std::strerror(errno));
  // The interface ioctls need some socket to go through; nothing is sent on it. Loopback starts
  // out down in a new network namespace.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // Reads the current flags, adds IFF_UP and writes them back, so the other flags are kept.
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) ::close(fd);
  if (!up) return fail_steering(std::string("cannot bring lo up: ") + std::strerror(errno));
  std::ofstream rps("/sys/class/net/lo/queues/rx-0/rps_cpus");
  rps << cpu_mask(generator) << "\n";
  // The text is buffered until the close, so a refusal by the kernel shows in the stream's state
  // only after it.
  rps.close();
  if (!rps) return fail_steering("cannot write /sys/class/net/lo/queues/rx-0/rps_cpus");
  // Set only on success; run_table() prints it in its heading.
  common.steered_to = cpu_list(generator);
  return true;
}

// --- the table mode ---

struct TableRun {
  TableSettings s;
  double seconds = 10;
  double warmup = 2;
};
// Global because a mode's run function receives only Common: table_options() binds the command
// line to it and run_table() reads it. A baseline run and the run after it therefore use the same
// settings.
TableRun g_table;

// Takes samples at three stages, with the server idle, with all clients joined and around the
// measured span, and reports the differences.
int run_table(const Common& common) {
  const TableSettings& s = g_table.s;
  std::vector<std::string> args{"--max-connections", "100000", "--max-connections-per-address",
                                "0"};
  if (s.saturate) args.insert(args.end(), {"--max-msg-rate", "0"});
  auto server = start_server(common, args);
  if (!server) return 1;
  std::this_thread::sleep_for(200ms);
  // The starting point of both memory-per-client figures, so it has to come before the first
  // connection.
  ProcSample base = sample(server->pid());

  Workers workers(common.threads);
  TableLoad load(workers, s, endpoint_of(*server));
  if (!load.start(60s)) return 1;
  // A client counts as joined when it has queued its Instantiate, so some of those messages may
  // still be on their way.
  std::this_thread::sleep_for(300ms);
  ProcSample joined = sample(server->pid());
  const int total = load.clients();

  load.start_traffic();
  std::this_thread::sleep_for(std::chrono::duration<double>(g_table.warmup));
  // The /stats requests lie outside the two CPU samples, here before the first and below after the
  // second, so the server's cost of answering them is not charged to the load.
  auto stats_before = server_stats(server->port());
  ProcSample before = sample(server->pid());
  const ProcSample generator_before = sample(getpid());
  auto t0 = Clock::now();
  load.measure(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(g_table.seconds));
  load.measure(false);
  // The real length of the span: a sleep can last longer than asked, and the rates divide by this.
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  ProcSample after = sample(server->pid());
  const ProcSample generator_after = sample(getpid());
  auto stats_after = server_stats(server->port());
  // The histograms are plain data written by the workers. They may be read only once measuring is
  // off and each loop has got past the handlers that still saw it on.
  workers.settle();
  workers.stop();

  const Histogram lat = load.latency();
  const Histogram late = load.timer_lateness();
  const uint64_t deliveries = load.deliveries();
  const double cpu = after.cpu_seconds - before.cpu_seconds;
  // Operator [] yields 0 for a counter that is absent, as when the request failed.
  const double sends = static_cast<double>(stats_after["sends"] - stats_before["sends"]);
  const double written =
      static_cast<double>(stats_after["messages_sent"] - stats_before["messages_sent"]);
  std::printf(
      "rooms_load: %d rooms x %d clients, %s, server %s, %d shard(s), receives %s\n", s.rooms,
      s.per_room,
      s.saturate ? ("saturation (window " + std::to_string(s.window) + " via-room calls)").c_str()
                 : "table traffic (stream 10/s, call every 2 s)",
      common.server_cpus.empty() ? "unpinned" : ("on cpus " + common.server_cpus).c_str(),
      common.server_threads,
      common.steered_to.empty() ? "not steered" : ("steered to cpus " + common.steered_to).c_str());
  std::printf("deliveries: %llu in %.2f s = %.0f per second\n",
              static_cast<unsigned long long>(deliveries), wall,
              static_cast<double>(deliveries) / wall);
  std::printf("latency: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", lat.percentile_ms(0.50),
              lat.percentile_ms(0.99), lat.max_ms());
  std::string per_thread;
  for (auto& [tid, secs] : after.thread_cpu_seconds) {
    // A thread that started after the first sample has no earlier entry and is counted from 0.
    auto b = before.thread_cpu_seconds.find(tid);
    const double used = secs - (b == before.thread_cpu_seconds.end() ? 0 : b->second);
    // Threads that used less than 1% of a core are left out. 0.5 s over a 10 s span prints as 5%.
    if (used > 0.01 * wall)
      per_thread += " " + std::to_string(int(100.0 * used / wall + 0.5)) + "%";
  }
  std::printf("server cpu: %.0f%% of one core (threads:%s)\n", 100.0 * cpu / wall,
              per_thread.c_str());
  // Also keeps the divisions below from dividing by zero when /stats gave nothing or no message
  // arrived.
  if (sends > 0 && deliveries > 0)
    std::printf(
        "server cpu per delivery %.2f us, per send %.2f us; %.0f sends/s, %.2f messages per send\n",
        1e6 * cpu / static_cast<double>(deliveries), 1e6 * cpu / sends, sends / wall,
        written / sends);
  std::printf("load generator cpu: %.0f%% of one core\n",
              100.0 * (generator_after.cpu_seconds - generator_before.cpu_seconds) / wall);
  // Saturating clients never arm a timer, so there is no lateness to show.
  if (!s.saturate)
    std::printf("load generator timers late by: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                late.percentile_ms(0.50), late.percentile_ms(0.99), late.max_ms());
  std::printf(
      "server memory: %ld KiB idle, %ld KiB with %d clients joined, %ld KiB under load: "
      "%.2f KiB per client joined, %.2f KiB under load\n",
      base.rss_kib, joined.rss_kib, total, after.rss_kib,
      static_cast<double>(joined.rss_kib - base.rss_kib) / total,
      static_cast<double>(after.rss_kib - base.rss_kib) / total);
  if (load.failures() > 0) std::printf("errors: %d\n", load.failures());
  return load.failures() > 0 ? 1 : 0;
}

// Binds the options straight to g_table. main() calls this with the app itself rather than the
// subcommand.
void table_options(CLI::App& app) {
  TableSettings& s = g_table.s;
  app.add_option("--rooms", s.rooms, "rooms")->capture_default_str();
  app.add_option("--per-room", s.per_room, "clients per room (at most 8)")
      ->check(CLI::Range(2, 8))
      ->capture_default_str();
  app.add_option("--seconds", g_table.seconds, "measured seconds")->capture_default_str();
  app.add_option("--warmup", g_table.warmup, "seconds of traffic before measuring")
      ->capture_default_str();
  app.add_option("--stream-hz", s.stream_hz, "stream ticks per second per client")
      ->capture_default_str();
  app.add_option("--call-period", s.call_period, "seconds between remote calls of a client")
      ->capture_default_str();
  app.add_flag("--saturate", s.saturate,
               "closed loop of via-room calls: the most the server delivers");
  app.add_option("--window", s.window, "via-room calls in flight per client when saturating")
      ->capture_default_str();
}

// The variable exists only so that its initialiser registers the mode before main.
const bool registered_table = add_mode(
    {"table", "rooms with the table's traffic shape (the default)", table_options, run_table});

}  // namespace
}  // namespace rooms_load

// Collects the registered modes into one command line, prepares the process (receive steering,
// descriptor limit), then runs the chosen mode once, or twice with --baseline.
int main(int argc, char** argv) {
  using namespace rooms_load;
  // The bot-table mode reads its own command line.
  if (wants_bot_tables(argc, argv)) return run_bot_tables(argc, argv);
  Common common;
  common.threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency() - 2));
  CLI::App app{"rooms_load: load generator for poker-rooms over loopback"};
  app.add_option("--server-cpus", common.server_cpus,
                 "pin the server with taskset -c (e.g. 0 or 0,1)");
  app.add_option("--server-threads", common.server_threads, "the server's --threads (shards)")
      ->capture_default_str();
  app.add_option("--threads", common.threads, "load generator threads")->capture_default_str();
  std::string baseline;
  app.add_option("--baseline", baseline,
                 "another build of poker-rooms: the mode runs with it first, then with this one");
  app.add_flag("--steer-receive", common.steer_receive,
               "run in a network namespace whose loopback does its receive work on this "
               "process's CPUs other than --server-cpus (as a network card would); needs root");
  std::vector<std::string> server_flags;
  app.add_option("--server-arg", server_flags,
                 "NAME=VALUE: run the server with --NAME VALUE too (repeatable; wins over the "
                 "mode's own)");
  // The table mode's options also work without its name, as they always have.
  Mode* table = nullptr;
  std::map<CLI::App*, Mode*> by_command;
  for (Mode& m : modes()) {
    if (m.name == "table") {
      table = &m;
      // Added to the app itself, so they work with or without the word "table"; with it,
      // fallthrough passes them up from the subcommand. That is why they are not added to the
      // subcommand again below.
      m.options(app);
    }
    CLI::App* sub = app.add_subcommand(m.name, m.about);
    sub->fallthrough();  // the common options may follow the mode's name
    if (m.name != "table") m.options(*sub);
    by_command[sub] = &m;
  }
  // At most one mode may be named; none means "table".
  app.require_subcommand(0, 1);
  CLI11_PARSE(app, argc, argv);
  for (auto& f : server_flags) {
    // Splits at the first '=', so a value may contain others: max-msg-rate=0 becomes
    // --max-msg-rate and 0.
    auto eq = f.find('=');
    common.server_args.push_back("--" + f.substr(0, eq));
    if (eq != std::string::npos) common.server_args.push_back(f.substr(eq + 1));
  }

  // Comes before any mode runs, because neither a thread nor the server may exist yet.
  if (common.steer_receive && !steer_receive(common)) return 2;
  rlimit lim{};
  // Each client holds a socket, and the default 2000 clients exceed a common soft limit of 1024.
  // The server, as a child process, inherits the raised limit.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  Mode* chosen = table;
  for (auto& [sub, mode] : by_command)
    if (sub->parsed()) chosen = mode;
  if (!chosen) return 2;
  if (baseline.empty()) return chosen->run(common);
  // Side by side: the baseline first, then this build, with the same settings.
  Common base = common;
  // The only difference between the two runs' settings.
  base.server_bin = baseline;
  std::printf("=== baseline: %s\n", baseline.c_str());
  // stdout may be buffered while stderr is not; flushing keeps the heading ahead of messages the
  // run prints there.
  std::fflush(stdout);
  const int base_status = chosen->run(base);
  std::printf("=== this build\n");
  std::fflush(stdout);
  const int status = chosen->run(common);
  // The second run takes place even if the first failed; the baseline's failure status takes
  // precedence.
  return base_status != 0 ? base_status : status;
}
