// rooms_load attack: two ordinary rooms of table traffic while attackers of
// each kind the room service must withstand run at once (or the kinds named
// with --kind), against a server with its default limits. Prints the server's
// memory (peak and at the end), its CPU, the ordinary rooms' latency, and what
// each attacker achieved. Each attacker kind has a loopback address of its
// own (127.0.0.x), as attackers from elsewhere would, so the per-address
// connection limit applies to it as it would in the field.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include "bench/rooms_load.h"
#include "platform/net/codec.h"

namespace rooms_load {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace platform::net;
using namespace std::chrono_literals;

// The initial values double as the defaults shown on the command line, because attack_options
// binds its options straight to these fields.
struct AttackSettings {
  std::string kinds = "all";
  double seconds = 20;
  int ping_connections = 1;
  int crowd = 400;
  // Must be above zero, since crowd() divides by it to get the timer period. If all 400 members
  // get in, 40 calls each make 16,000 calls a second into one room.
  double crowd_rate = 40;
  int lobby_rooms = 300;
  double lobby_rate = 1000;  // rooms made per second
  int versions = 40000;
  int idle = 1000;
  bool drop_after = true;  // end the attackers and measure what memory stays
};
// The attacker threads read this without a lock, so it must not change once run_attack has started
// them.
AttackSettings g_attack;

// Counters the attackers bump from their threads.
struct Tally {
  // The attackers' callbacks hold the tally by reference, so it must outlive every handler that
  // can still run on their threads.
  std::atomic<uint64_t> pings{0}, ping_drops{0};
  std::atomic<int> crowd_in{0}, crowd_refused{0};
  std::atomic<uint64_t> crowd_calls{0};
  std::atomic<int> stream_refusals{0}, catch_ups{0}, joiner_drops{0};
  std::atomic<int> lobby_rooms{0}, lobby_drops{0};  // rooms made; times the member was dropped
  std::atomic<uint64_t> lobby_lists{0}, lobby_bytes{0};
  std::atomic<int> versions_done{0};
  std::atomic<int> text_refusals{0};
  std::atomic<int> idle_open{0}, idle_closed{0};
  // Ends repetition, not connections: every() stops its timers at their next tick, and ping_flood
  // and versions make no further peers. Peers already open stay until close_all_peers().
  std::atomic<bool> stop{false};
};

// One WebSocket connection from a chosen local address: Hello, then whatever
// the attacker does; messages and the end of the connection go to callbacks.
class Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(asio::io_context& ioc, std::string source)
      : ioc_(ioc), ws_(ioc), source_(std::move(source)) {}
  std::function<void(Peer&)> on_open;
  std::function<void(Peer&, const ServerMessage&, size_t frame_bytes)> on_message;
  std::function<void(Peer&)> on_closed;
  // Set this and the callbacks before start(). When false, start() also shrinks the receive buffer
  // and never begins a read.
  bool reading = true;  // an attacker that never reads says false

  // Connects, shakes hands and sends Hello, each step begun by the handler of the one before. A
  // failure at any step ends in closed(), so on_closed also reports connections that never opened.
  void start(tcp::endpoint ep, Hello hello) {
    hello_ = std::move(hello);
    auto& sock = beast::get_lowest_layer(ws_).socket();
    beast::error_code ec;
    sock.open(tcp::v4(), ec);
    // Binding before the connect is what fixes the source address the server sees; port 0 lets the
    // kernel pick a free port.
    sock.bind({asio::ip::make_address(source_), 0}, ec);
    if (ec) return closed();
    // A small buffer fills after a few unread replies, and from then on what the server sends
    // backs up on its own side. It is set before the connect so that it holds from the start of
    // the connection.
    if (!reading) sock.set_option(asio::socket_base::receive_buffer_size(4096), ec);
    // Each pending operation holds a shared pointer to the peer. That keeps it alive, as g_peers
    // has only weak ones.
    beast::get_lowest_layer(ws_).async_connect(
        ep, [self = shared_from_this()](beast::error_code ec) {
          if (ec) return self->closed();
          beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
          self->ws_.async_handshake("127.0.0.1", "/", [self](beast::error_code ec) {
            if (ec) return self->closed();
            self->ws_.binary(true);
            // Hello is queued before on_open runs, so it goes out ahead of anything on_open sends.
            self->send(self->hello_);
            if (self->on_open) self->on_open(*self);
            // Beast handles incoming pings and close frames only during a read, so a peer that
            // does not read answers neither. It learns of a lost connection only when a write or
            // ping fails.
            if (self->reading) self->read();
          });
        });
  }
  // Beast allows one message write at a time, so a message encoded during a write waits in
  // pending_ until write() picks it up. Nothing here is locked: call it only from handlers running
  // on context().
  void send(const ClientMessage& m) {
    encode(m, pending_);
    if (!writing_) write();
  }
  // Sends pings back to back, never reading; done(true) when one was written.
  void ping_loop(std::function<void()> each) {
    // 125 bytes is the largest payload a WebSocket control frame may carry. The next ping starts
    // only when this one completes, since only one may be outstanding, though Beast lets a ping
    // overlap the write of Hello.
    ws_.async_ping(websocket::ping_data(std::string(125, 'p').c_str()),
                   [self = shared_from_this(), each](beast::error_code ec) {
                     if (ec) return self->closed();
                     each();
                     self->ping_loop(each);
                   });
  }
  // Drops the TCP connection with no WebSocket closing handshake. The pending read then fails, and
  // that is how on_closed comes to run. Called from on_message there is no read pending, but
  // read() starts one right after and it fails the same way.
  void close() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }
  asio::io_context& context() { return ioc_; }

 private:
  void write() {
    if (pending_.empty()) return;
    writing_ = true;
    // out_ must not change until the write completes, so new messages go to pending_. The swap
    // hands over the bytes without copying and reuses the storage of both strings.
    out_.swap(pending_);
    pending_.clear();
    ws_.async_write(asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, size_t) {
      // Cleared first, because write() returns without setting it again when nothing is pending;
      // the next send() then starts a write itself.
      self->writing_ = false;
      if (ec) return self->closed();
      self->write();
    });
  }
  void read() {
    // n is the size of the whole WebSocket message, and each message decoded from it is passed
    // that same n.
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->closed();
      auto d = decode_server_frame(beast::buffers_to_string(self->in_.data()));
      // async_read appends to the buffer, so without this the next decode would see the old bytes
      // again.
      self->in_.consume(self->in_.size());
      for (auto& m : d.messages)
        if (self->on_message) self->on_message(*self, m, n);
      self->read();
    });
  }
  // A read, a write and a ping can all fail when one connection ends. done_ lets only the first of
  // them through, so on_closed runs once and an attacker that reconnects from it starts one new
  // peer, not several.
  void closed() {
    if (done_) return;
    done_ = true;
    if (on_closed) on_closed(*this);
  }

  asio::io_context& ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string source_;
  Hello hello_;
  beast::flat_buffer in_;
  std::string pending_, out_;
  bool writing_ = false;
  bool done_ = false;
};

// Loopback addresses 127.0.third.1 ... for connection i, `per` connections to each.
std::string spread_address(int third, int i, int per) {
  const int k = i / per;
  return "127.0." + std::to_string(third + k / 250) + "." + std::to_string(1 + k % 250);
}

// Every peer made, so that all can be closed at the end.
std::mutex g_peers_mu;
// Weak pointers, so that this list does not keep ended peers alive. Peers are made on several
// threads, hence the lock.
std::vector<std::weak_ptr<Peer>> g_peers;

// Makes a peer on the next thread in turn and does not connect it; the caller sets the callbacks
// first and then calls start(). next is atomic because attackers on different threads share it.
std::shared_ptr<Peer> peer(Workers& w, std::atomic<size_t>& next, std::string source) {
  auto p = std::make_shared<Peer>(w.at(next++ % w.size()), std::move(source));
  std::lock_guard lock(g_peers_mu);
  g_peers.push_back(p);
  return p;
}

// Each socket is closed on its own context, where its handlers run, and the posted handler keeps
// the peer alive until then. Set Tally::stop before calling this, or ping_flood and versions would
// answer each close with a new peer.
void close_all_peers() {
  std::lock_guard lock(g_peers_mu);
  for (auto& w : g_peers)
    if (auto p = w.lock()) asio::post(p->context(), [p] { p->close(); });
  g_peers.clear();
}

// Runs fn on a timer every period until the tally says stop.
void every(asio::io_context& ioc, Clock::duration period, Tally& t, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(ioc);
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [timer, period, &t, fn, tick] {
    // Checked before fn, so once stop is set a pending timer fires at most once more and does
    // nothing.
    if (t.stop) return;
    fn();
    // The wait is counted from the end of fn, so a slow fn lowers the rate and missed ticks are
    // not made up in a burst.
    timer->expires_after(period);
    timer->async_wait([tick](beast::error_code ec) {
      if (!ec) (*tick)();
    });
  };
  // The first call is posted, not delayed by a period, and like the later ones it runs on ioc's
  // thread.
  asio::post(ioc, *tick);
}

// 125-byte pings as fast as the socket takes them, nothing read; again when dropped.
void ping_flood(Workers& w, std::atomic<size_t>& next, tcp::endpoint ep, Tally& t) {
  auto p = peer(w, next, "127.0.0.2");
  p->reading = false;
  p->on_open = [&t](Peer& self) { self.ping_loop([&t] { t.pings++; }); };
  // A Peer reports its end only once and is not reopened, so each drop leads to a new one, with no
  // pause between.
  p->on_closed = [&w, &next, ep, &t](Peer&) {
    t.ping_drops++;
    if (!t.stop) ping_flood(w, next, ep, t);
  };
  p->start(ep, Hello{"poker", "0.9", "pinger"});
}

// Many players at one room, each calling the others at crowd_rate a second.
void crowd(Workers& w, std::atomic<size_t>& next, tcp::endpoint ep, Tally& t) {
  for (int i = 0; i < g_attack.crowd; i++) {
    auto p = peer(w, next, spread_address(1, i, 60));
    const bool first = i == 0;
    p->on_open = [first](Peer& self) {
      if (first)
        self.send(CreateRoom{"Crowd", 0, {}, {}, true, true});
      else
        self.send(JoinRoom{"Crowd"});
    };
    p->on_message = [&t](Peer& self, const ServerMessage& m, size_t) {
      if (std::holds_alternative<Joined>(m)) {
        t.crowd_in++;
        // A rate of 40 a second gives a period of 25,000 microseconds.
        auto period = std::chrono::microseconds(static_cast<int64_t>(1e6 / g_attack.crowd_rate));
        // The timer starts at Joined, so a refused player makes no calls. crowd_calls counts calls
        // handed to send(), not calls known to have reached the server.
        every(self.context(), period, t, [&t, s = self.shared_from_this()] {
          s->send(Rpc{RpcMode::all, 0, {Call{1, "Chat", {now_us(), std::string(40, 'c')}}}});
          t.crowd_calls++;
        });
      } else if (std::holds_alternative<Refused>(m)) {
        t.crowd_refused++;
        self.close();
      }
    };
    if (!first) {
      // The others come once the room exists.
      auto timer = std::make_shared<asio::steady_timer>(p->context(), 300ms);
      // The handler captures the timer because destroying it would cancel the wait. It runs on the
      // peer's own context, so start() does too.
      timer->async_wait([p, ep, timer](beast::error_code) {
        p->start(ep, Hello{"poker", "0.9", "c"});
      });
    } else {
      p->start(ep, Hello{"poker", "0.9", "c"});
    }
  }
}

// A master streaming 60 KB texts and filling its room's state with 4 KB ones,
// and a player joining and leaving that room five times a second.
void streams(Workers& w, std::atomic<size_t>& next, tcp::endpoint ep, Tally& t) {
  auto master = peer(w, next, "127.0.0.5");
  master->on_open = [](Peer& self) { self.send(CreateRoom{"Streams", 8, {}, {}, true, true}); };
  master->on_message = [&t, &w, &next, ep](Peer& self, const ServerMessage& m, size_t) {
    if (std::holds_alternative<Refused>(m)) t.stream_refusals++;
    // Both timers start when the master is in its room, so no joiner asks for a room that is not
    // there yet.
    if (!std::holds_alternative<Joined>(m)) return;
    every(self.context(), 100ms, t, [s = self.shared_from_this()] {
      // Static because the count must carry over from one tick to the next. It moves the letter
      // on, so that each write differs from the one before.
      static thread_local int32_t n = 0;
      s->send(StreamWrite{{{1, {std::string(60000, 'a' + (n++ % 26))}}}});
      StreamWrite fill;
      // Views 2 to 13 take 4,000 bytes each, 48,000 in all. With the 60,000 above that is 108,000
      // bytes of text a tick, or about 1 MB a second.
      for (ViewId v = 2; v < 14; v++)
        fill.entries.push_back({v, {std::string(4000, 'a' + (n % 26))}});
      s->send(fill);
    });
    every(w.at(next++ % w.size()), 200ms, t, [&w, &next, ep, &t] {
      auto j = peer(w, next, "127.0.0.5");
      j->on_open = [](Peer& me) { me.send(JoinRoom{"Streams"}); };
      j->on_message = [&t](Peer& me, const ServerMessage& m, size_t) {
        // The first stream data ends the joiner's visit. One that receives none is not counted and
        // stays connected.
        if (std::holds_alternative<StreamEvent>(m)) {
          t.catch_ups++;
          me.close();
        }
      };
      j->on_closed = [](Peer&) {};
      j->start(ep, Hello{"poker", "0.9", "joiner"});
    });
  };
  master->start(ep, Hello{"poker", "0.9", "streamer"});
}

// Rooms whose 16 listed properties hold 256 bytes each, and a lobby member
// counting what reaches it.
void lobby(Workers& w, std::atomic<size_t>& next, tcp::endpoint ep, Tally& t) {
  auto member = peer(w, next, "127.0.0.6");
  member->on_open = [](Peer& self) { self.send(JoinLobby{}); };
  member->on_message = [&t](Peer&, const ServerMessage& m, size_t bytes) {
    if (!std::holds_alternative<RoomList>(m)) return;
    t.lobby_lists++;
    t.lobby_bytes += bytes;
  };
  // The member does not connect again, so this is 0 or 1 when the report turns it into "was" or
  // "was not" dropped. The report is printed before close_all_peers(), which would raise it too.
  member->on_closed = [&t](Peer&) { t.lobby_drops++; };
  member->start(ep, Hello{"poker", "0.9", "looker"});
  // The rooms come at --lobby-rate a second, a batch every 10 ms.
  auto made = std::make_shared<int>(0);
  every(w.at(next++ % w.size()), 10ms, t, [&w, &next, ep, &t, made] {
    Properties listed;
    // p0 to p15, each filled with its own letter: 4,096 bytes a room, or about 1.2 MB of values
    // over the default 300 rooms.
    for (int i = 0; i < 16; i++) listed["p" + std::to_string(i)] = std::string(256, 'a' + i);
    // There are at most 100 ticks a second, so 1000 rooms a second means 10 a tick. The division
    // rounds down (250 gives 2, so 200 a second), and below 200 it is one a tick, about 100 a
    // second.
    const int batch = std::max(1, static_cast<int>(g_attack.lobby_rate / 100));
    for (int k = 0; k < batch && *made < g_attack.lobby_rooms; k++, ++*made) {
      auto p = peer(w, next, spread_address(2, *made, 60));
      CreateRoom c;
      c.name = "Listed " + std::to_string(*made);
      c.max_players = 8;
      c.props = listed;
      for (auto& [key, v] : listed) c.lobby_props.push_back(key);
      p->on_open = [c](Peer& self) { self.send(c); };
      p->on_message = [&t](Peer&, const ServerMessage& m, size_t) {
        // Counts rooms confirmed by the server, not rooms asked for. run_attack waits for this to
        // reach lobby_rooms before it starts the second lobby measurement, so one refused room is
        // enough to leave that measurement out.
        if (std::holds_alternative<Joined>(m)) t.lobby_rooms++;
      };
      p->start(ep, Hello{"poker", "0.9", "owner"});
    }
  });
}

// Connections that each say Hello with a game version of their own, then go;
// one after another.
void versions(Workers& w, std::atomic<size_t>& next, tcp::endpoint ep, Tally& t, int left) {
  // left counts down through the chain of on_closed handlers and also serves as the version:
  // "v40000", "v39999" and so on to "v1", none used twice.
  if (left == 0 || t.stop) return;
  auto p = peer(w, next, "127.0.0.3");
  p->on_message = [](Peer& self, const ServerMessage& m, size_t) {
    if (std::holds_alternative<Welcome>(m)) self.close();
  };
  p->on_closed = [&w, &next, ep, &t, left](Peer&) {
    // Counted however the connection ended, so one that failed before its Welcome counts as well.
    t.versions_done++;
    versions(w, next, ep, t, left - 1);
  };
  p->start(ep, Hello{"poker", "v" + std::to_string(left), "v"});
}

// Room names of NUL bytes, refused every time.
void bad_text(Workers& w, std::atomic<size_t>& next, tcp::endpoint ep, Tally& t) {
  auto p = peer(w, next, "127.0.0.7");
  p->on_open = [&t](Peer& self) {
    // One connection makes up to 50 attempts a second; a refusal only adds to the count and does
    // not stop the timer.
    every(self.context(), 20ms, t, [s = self.shared_from_this()] {
      s->send(CreateRoom{std::string(64, '\0'), 4, {}, {}, true, true});
    });
  };
  p->on_message = [&t](Peer&, const ServerMessage& m, size_t) {
    if (std::holds_alternative<Refused>(m)) t.text_refusals++;
  };
  p->start(ep, Hello{"poker", "0.9", "nul"});
}

// TCP connections that never speak.
void idle(Workers& w, std::atomic<size_t>& next, tcp::endpoint ep, Tally& t,
          std::vector<std::shared_ptr<tcp::socket>>& held) {
  for (int i = 0; i < g_attack.idle; i++) {
    auto& ioc = w.at(next++ % w.size());
    auto s = std::make_shared<tcp::socket>(ioc);
    held.push_back(s);
    // Open, bind and connect block, but on the attacker thread that owns the socket, so the caller
    // does not wait for them.
    asio::post(ioc, [s, ep, &t] {
      beast::error_code ec;
      s->open(tcp::v4(), ec);
      s->bind({asio::ip::make_address("127.0.0.4"), 0}, ec);
      s->connect(ep, ec);
      if (ec) return;
      t.idle_open++;
      auto buf = std::make_shared<char>();
      // The read is there to notice the end: it completes when the server closes the connection.
      // Closing the socket in run_attack completes it too, but only after the count has been
      // printed.
      s->async_read_some(asio::buffer(buf.get(), 1),
                         [buf, s, &t](beast::error_code, size_t) { t.idle_closed++; });
    });
  }
}

// Compares whole names between commas without trimming, so "crowd, idle" selects crowd but not
// idle. A name that matches no kind starts nothing.
bool wants(const std::string& kind) {
  if (g_attack.kinds == "all") return true;
  std::stringstream ss(g_attack.kinds);
  for (std::string k; std::getline(ss, k, ',');)
    if (k == kind) return true;
  return false;
}

int run_attack(const Common& common) {
  std::vector<std::string> args;
  // Each listed room keeps its owner connected, so a large number of rooms needs a higher
  // connection limit.
  if (g_attack.lobby_rooms > 9000) args = {"--max-connections", "100000"};
  auto server = start_server(common, args);
  if (!server) return 1;
  const tcp::endpoint ep = endpoint_of(*server);
  std::this_thread::sleep_for(200ms);
  // Taken before any client connects, as the baseline for the memory report.
  const ProcSample idle_sample = sample(server->pid());

  Workers workers(common.threads);
  TableSettings normal;
  normal.rooms = 2;
  normal.room_prefix = "Normal ";
  TableLoad tables(workers, normal, ep);
  if (!tables.start(30s)) return 1;
  tables.start_traffic();
  std::this_thread::sleep_for(1s);

  // The attackers have threads of their own, so that their work does not
  // delay the ordinary clients' timers and reads.
  Workers attackers(common.threads);
  Tally t;
  std::atomic<size_t> next{0};
  // Declared after attackers, so that the sockets are destroyed before the contexts they belong
  // to.
  std::vector<std::shared_ptr<tcp::socket>> held;
  // asio::post copies the function, so the temporary passed in may be gone before it runs. What
  // the lambdas capture by reference are locals of run_attack.
  auto on = [&](const char* kind, const std::function<void()>& start) {
    if (wants(kind)) asio::post(attackers.at(next++ % attackers.size()), start);
  };
  on("ping-flood", [&] {
    for (int i = 0; i < g_attack.ping_connections; i++) ping_flood(attackers, next, ep, t);
  });
  on("crowd", [&] { crowd(attackers, next, ep, t); });
  on("streams", [&] { streams(attackers, next, ep, t); });
  on("lobby", [&] { lobby(attackers, next, ep, t); });
  on("versions", [&] { versions(attackers, next, ep, t, g_attack.versions); });
  on("text", [&] { bad_text(attackers, next, ep, t); });
  // Called directly, not through on(), so that only this thread ever touches held.
  if (wants("idle")) idle(attackers, next, ep, t, held);

  // Measure while the attacks run; the memory every 100 ms.
  const ProcSample before = sample(server->pid());
  tables.measure(true);
  long peak_kib = before.rss_kib;
  const auto t0 = Clock::now();
  uint64_t lobby_bytes_start = 0, lobby_lists_start = 0;
  // The zero value means that the lobby's rooms have not all been made yet.
  Clock::time_point lobby_full{};
  while (Clock::now() - t0 < std::chrono::duration<double>(g_attack.seconds)) {
    std::this_thread::sleep_for(100ms);
    // The peak is the highest of the samples, so a rise and fall within 100 ms can go unseen.
    peak_kib = std::max(peak_kib, sample(server->pid()).rss_kib);
    // The lobby's traffic is counted again once its rooms are all there.
    if (lobby_full == Clock::time_point{} && wants("lobby") &&
        t.lobby_rooms >= g_attack.lobby_rooms) {
      lobby_full = Clock::now();
      lobby_bytes_start = t.lobby_bytes;
      lobby_lists_start = t.lobby_lists;
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  // Has a meaning only if lobby_full was set; the report checks that before using it.
  const double lobby_span = std::chrono::duration<double>(Clock::now() - lobby_full).count();
  tables.measure(false);
  const ProcSample after = sample(server->pid());
  // Set before anything is closed, so that peers ending later are not replaced.
  t.stop = true;
  workers.settle();
  attackers.settle();

  const Histogram lat = tables.latency();
  // Shows how much of the latency may come from the bench itself: if its timers run late, its
  // reads probably do too.
  const Histogram late = tables.timer_lateness();
  std::printf("rooms_load attack: kinds %s for %.0f s, server %s, %d shard(s)\n",
              g_attack.kinds.c_str(), wall,
              common.server_cpus.empty() ? "unpinned" : ("on cpus " + common.server_cpus).c_str(),
              common.server_threads);
  std::printf("two ordinary rooms: %llu deliveries, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              static_cast<unsigned long long>(lat.count()), lat.percentile_ms(0.5),
              lat.percentile_ms(0.99), lat.max_ms());
  std::printf("their clients' timers ran late by: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              late.percentile_ms(0.5), late.percentile_ms(0.99), late.max_ms());
  // CPU is compared with a single core, so 10 CPU seconds in 20 s is 50%, and a server with
  // several shards can go past 100%.
  std::printf(
      "server memory: %ld KiB idle, %ld KiB peak, %ld KiB at the end; cpu %.0f%% of a core\n",
      idle_sample.rss_kib, peak_kib, after.rss_kib,
      100.0 * (after.cpu_seconds - before.cpu_seconds) / wall);
  if (wants("ping-flood"))
    std::printf("ping flood: %llu pings sent, connection dropped %llu times\n",
                static_cast<unsigned long long>(t.pings.load()),
                static_cast<unsigned long long>(t.ping_drops.load()));
  if (wants("crowd"))
    std::printf("crowd: %d of %d let in, %d refused, %llu calls sent\n", t.crowd_in.load(),
                g_attack.crowd, t.crowd_refused.load(),
                static_cast<unsigned long long>(t.crowd_calls.load()));
  if (wants("streams"))
    std::printf("streams: %d refusals to the streamer, %d late joiners caught up\n",
                t.stream_refusals.load(), t.catch_ups.load());
  if (wants("lobby")) {
    std::printf(
        "lobby: %d rooms made with 16 listed 256-byte properties; the lobby member got "
        "%llu lists, %llu bytes in all, and was%s dropped\n",
        t.lobby_rooms.load(), static_cast<unsigned long long>(t.lobby_lists.load()),
        static_cast<unsigned long long>(t.lobby_bytes.load()), t.lobby_drops ? "" : " not");
    // Counted from t0, when measuring began. If lobby_full was never set the result has no
    // meaning, which the next condition rules out.
    const double growth = std::chrono::duration<double>(lobby_full - t0).count();
    if (lobby_full != Clock::time_point{} && growth > 0)
      std::printf(
          "lobby: while the rooms were made (%.1f s), %.1f lists and %.0f bytes a second "
          "to the member\n",
          growth, static_cast<double>(lobby_lists_start) / growth,
          static_cast<double>(lobby_bytes_start) / growth);
    if (lobby_full != Clock::time_point{})
      std::printf("lobby: once all were made, %.1f lists and %.0f bytes a second to the member\n",
                  static_cast<double>(t.lobby_lists - lobby_lists_start) / lobby_span,
                  static_cast<double>(t.lobby_bytes - lobby_bytes_start) / lobby_span);
  }
  if (wants("versions"))
    std::printf("versions: %d connections with a game version each\n", t.versions_done.load());
  if (wants("text")) std::printf("text: %d refusals\n", t.text_refusals.load());
  if (wants("idle"))
    std::printf("idle: %d connected, %d closed by the server so far\n", t.idle_open.load(),
                t.idle_closed.load());

  if (g_attack.drop_after) {
    // Every client gone: what stays.
    close_all_peers();
    tables.close();
    // Each socket has a read pending on an attacker thread, so it is closed there and not from
    // here.
    for (auto& h : held) asio::post(h->get_executor(), [h] { h->close(); });
    workers.settle();
    attackers.settle();
    std::this_thread::sleep_for(2s);
    // The threads stop before held is cleared, so no handler is still using a socket when this
    // thread lets go of it.
    workers.stop();
    attackers.stop();
    held.clear();
    std::this_thread::sleep_for(2s);
    size_t fds = 0;
    // Connections the server has not let go of show up in this count, along with the descriptors
    // it holds for itself, such as its listening socket.
    for ([[maybe_unused]] auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(server->pid()) + "/fd"))
      fds++;
    std::printf("server memory 2 s after every client left: %ld KiB (%zu descriptors open)\n",
                sample(server->pid()).rss_kib, fds);
  }
  // Only the ordinary tables decide the exit status; what the attackers achieved is printed but
  // not judged.
  return tables.failures() > 0 ? 1 : 0;
}

void attack_options(CLI::App& app) {
  app.add_option("--kind", g_attack.kinds,
                 "all, or a comma-separated list of ping-flood, crowd, streams, lobby, versions, "
                 "text, idle")
      ->capture_default_str();
  app.add_option("--seconds", g_attack.seconds, "seconds of attack")->capture_default_str();
  app.add_option("--ping-connections", g_attack.ping_connections, "ping flooders")
      ->capture_default_str();
  app.add_option("--crowd", g_attack.crowd, "players trying to join one room")
      ->capture_default_str();
  app.add_option("--crowd-rate", g_attack.crowd_rate, "calls per second of each crowd member")
      ->capture_default_str();
  app.add_option("--lobby-rooms", g_attack.lobby_rooms, "rooms with large listed properties")
      ->capture_default_str();
  app.add_option("--lobby-rate", g_attack.lobby_rate, "rooms with listed properties made a second")
      ->capture_default_str();
  app.add_option("--versions", g_attack.versions, "connections with distinct game versions")
      ->capture_default_str();
  app.add_option("--idle", g_attack.idle, "silent TCP connections")->capture_default_str();
}

// Defined for its initialiser, which registers the mode during static initialisation.
const bool registered = add_mode({"attack", "ordinary rooms under attack: memory and their latency",
                                  attack_options, run_attack});

}  // namespace
}  // namespace rooms_load
