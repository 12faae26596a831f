/*
 * Checks the address parser, then the transport over real loopback sockets, both under a full
 * client and alone against a bare WebSocket server. A small host puts the room logic behind a
 * listener, and a client fixture joins an engine, a net client and a record of its events.
 * Everything shares one thread and moves only when polled or stepped, so each wait has to drive
 * both ends until its condition holds or two seconds pass. Listeners take a port chosen by the
 * system, so the tests depend on no fixed port.
 */
#include "platform/net/ws_transport.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <map>

#include "platform/net/client.h"
#include "platform/net/codec.h"
#include "platform/net/net_behaviour.h"
#include "platform/net/room_logic.h"

namespace platform::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

TEST(WsAddress, AddressesAreSplitIntoTheirParts) {
  struct Case {
    const char* text;
    bool ok;
    bool tls;
    const char* host;
    const char* port;
    const char* path;
  };
  // Each refused address breaks one rule: an unknown scheme, an empty host, a port above 65535,
  // and text after the port number.
  const Case cases[] = {
      {"ws://127.0.0.1:7070", true, false, "127.0.0.1", "7070", "/"},
      {"wss://rooms.example.org/play", true, true, "rooms.example.org", "443", "/play"},
      {"127.0.0.1:7070", true, false, "127.0.0.1", "7070", "/"},
      {"ws://[::1]:7070/", true, false, "::1", "7070", "/"},
      {"http://127.0.0.1:7070", false, false, "", "", ""},
      {"ws://:7070", false, false, "", "", ""},
      {"ws://host:99999", false, false, "", "", ""},
      {"ws://host:70x", false, false, "", "", ""},
  };
  for (auto& c : cases) {
    WsAddress a;
    ASSERT_EQ(parse_ws_address(c.text, a), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(a.tls, c.tls) << c.text;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.path, c.path) << c.text;
  }
}

// A minimal loopback host of the room logic, polled by the test: enough to
// show the client's transport speaking the protocol over a real socket.
class LoopbackHost {
 public:
  // Port 0 lets the system pick a free port, which address() reads back. The accept is only
  // started here and completes inside poll().
  LoopbackHost() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
  }
  std::string address() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  void poll() {
    // Waits up to a millisecond for work, which also keeps the loop in run_until() from spinning
    // at full speed.
    ioc_.run_for(std::chrono::milliseconds(1));
    if (ioc_.stopped()) ioc_.restart();
  }

 private:
  // One connection. Its running handlers hold it through self, so it outlives its removal from
  // peers_ until they have finished.
  struct Peer : std::enable_shared_from_this<Peer> {
    Peer(LoopbackHost& h, tcp::socket s, ConnId id) : host(h), ws(std::move(s)), id(id) {}
    LoopbackHost& host;
    ws::stream<tcp::socket> ws;
    ConnId id;
    beast::flat_buffer buf;
    // pending gathers bytes for the next frame while out holds the one being written, which must
    // not change until its handler runs.
    std::string pending, out;
    bool writing = false;

    void read() {
      ws.async_read(buf, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
          // The logic is told first, and route() then sends the others whatever the departure
          // produced.
          self->host.logic_.disconnect(self->id);
          self->host.peers_.erase(self->id);
          self->host.route();
          return;
        }
        auto d = decode_client_frame(beast::buffers_to_string(self->buf.data()));
        self->buf.consume(self->buf.size());
        if (!d.ok()) self->host.logic_.kick(self->id, d.error);
        for (auto& m : d.messages) self->host.logic_.receive(self->id, m);
        // Runs after all messages of the frame, so the replies to them are routed in the same
        // turn.
        self->host.logic_.flush_lobbies();
        self->host.route();
        self->read();
      });
    }
    void write() {
      // Only one write may run at a time. The handler calls write() again, which sends what
      // gathered meanwhile or stops here when there is nothing.
      if (writing || pending.empty()) return;
      writing = true;
      out = std::move(pending);
      pending.clear();
      ws.binary(true);
      ws.async_write(asio::buffer(out), [self = shared_from_this()](beast::error_code, size_t) {
        self->writing = false;
        self->write();
      });
    }
  };

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      auto p = std::make_shared<Peer>(*this, std::move(s), next_id_++);
      // The handler's copy of p keeps the peer alive during the handshake, before peers_ holds it.
      p->ws.async_accept([this, p](beast::error_code ec) {
        if (ec) return;
        // Registered before the logic hears of the connection, so that route() can find the peer
        // for any delivery addressed to it.
        peers_[p->id] = p;
        logic_.connect(p->id);
        p->read();
      });
      // Each accept takes one connection, so the next is started here; otherwise the second client
      // would never get in.
      accept();
    });
  }
  // Deliveries to a peer that has gone, and those marked close, are skipped. All bytes are
  // appended before any write starts, so several deliveries to one peer leave as one frame.
  void route() {
    for (auto& d : logic_.take_deliveries()) {
      auto it = peers_.find(d.to);
      if (it == peers_.end() || d.close) continue;
      it->second->pending += d.out->bytes;
    }
    for (auto& [id, p] : peers_) p->write();
  }

  // Declared first and so destroyed last, after the acceptor and the peers in the map whose
  // sockets use it.
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  RoomLogic logic_;
  std::map<ConnId, std::shared_ptr<Peer>> peers_;
  ConnId next_id_ = 1;
};

// Every note each engine has run, kept past the objects that ran them.
std::map<const Engine*, std::vector<std::string>> g_heard;

// Records each call as text and sender number, so "hi" from player 1 becomes "hi@1".
class Echo : public NetBehaviour {
 public:
  std::vector<std::string> got;
  void on_created() override { declare_rpc("Note", &Echo::Note); }
  void Note(std::string t, const RpcInfo& i) {
    got.push_back(t + "@" + std::to_string(i.sender));
    g_heard[&engine()].push_back(got.back());
  }
};

// The listener captures this, so a client must stay where it was built; the tests pass pointers to
// it.
struct WsClient {
  explicit WsClient(const std::string& address) {
    engine.register_scene("Table", [](Scene&) {});
    engine.register_template("Seat", [](GameObject& o) { o.add_component<Echo>(); });
    engine.load_scene("Table");
    NetSettings s;
    s.server_address = address;
    net = std::make_unique<NetClient>(
        engine, [] { return std::make_unique<WsTransport>(); }, s);
    net->add_listener([this](const NetEvent& e) { events.push_back(e); });
  }
  // Declared before net, which refers to it, so that net is destroyed first.
  Engine engine;
  std::unique_ptr<NetClient> net;
  std::vector<NetEvent> events;
};

// Steps the clients (and the host) until done holds, for at most two seconds.
bool run_until(LoopbackHost* host, std::vector<WsClient*> clients,
               const std::function<bool()>& done) {
  // done is checked before the deadline on each pass, so a condition met by the last step still
  // counts. A null host means that nobody answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (host) host->poll();
    for (auto* c : clients) c->engine.step();
  }
  return true;
}

TEST(WsTransport, AClosedPortGivesConnectionFailedWithCauseAndAddress) {
  std::string address;
  {
    // The listener closes at the end of this block, which leaves an address with a port that was
    // just free and has no listener.
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    address = "ws://127.0.0.1:" + std::to_string(a.local_endpoint().port());
  }
  WsClient c(address);
  c.net->connect("0.9");
  ASSERT_TRUE(run_until(nullptr, {&c}, [&] { return !c.events.empty(); }));
  EXPECT_EQ(c.events[0].kind, NetEventKind::connection_failed);
  // The transport puts "connect: " in front of the cause, which tells this failure from one in
  // resolving or a handshake.
  EXPECT_NE(c.events[0].text.find("connect"), std::string::npos) << c.events[0].text;
  EXPECT_EQ(c.events[0].address, address);
  EXPECT_EQ(c.net->state(), ClientState::disconnected);
}

TEST(WsTransport, TwoClientsMeetInARoomOverLoopback) {
  LoopbackHost host;
  WsClient a(host.address()), b(host.address());
  for (auto* c : {&a, &b}) c->net->connect("0.9");
  ASSERT_TRUE(run_until(&host, {&a, &b}, [&] {
    return a.net->state() == ClientState::connected_to_master &&
           b.net->state() == ClientState::connected_to_master;
  }));
  b.net->join_lobby();
  RoomOptions o;
  o.max_players = 4;
  o.props = {{"type", int32_t{100}}};
  o.lobby_props = {"type"};
  a.net->create_room("Poker Table 1234", o);
  // b joins only after the room shows up in its lobby list, so the join cannot overtake the
  // creation.
  ASSERT_TRUE(run_until(&host, {&a, &b}, [&] { return b.net->room_list().size() == 1; }));
  EXPECT_EQ(b.net->room_list()[0].players, 1);
  b.net->join_room("Poker Table 1234");
  ASSERT_TRUE(
      run_until(&host, {&a, &b}, [&] { return a.net->players().size() == 2 && b.net->in_room(); }));
  Echo* seat = a.net->instantiate("Seat")->get_component<Echo>();
  seat->rpc_all("Note", "hi");
  Echo* mirror = nullptr;
  // The object and the call reach b through the host, so the view can be null at first and is
  // looked up again on each pass.
  ASSERT_TRUE(run_until(&host, {&a, &b}, [&] {
    NetIdentity* id = b.net->find_view(10001);
    mirror = id ? id->game_object().get_component<Echo>() : nullptr;
    return mirror && !mirror->got.empty();
  }));
  EXPECT_EQ(mirror->got, (std::vector<std::string>{"hi@1"}));
  EXPECT_EQ(b.net->master_number(), 1);

  // A call sent just before the leave is ordered before it and still reaches
  // the leaver; what it tries to send afterwards goes nowhere.
  mirror->rpc_via_room("Note", "bye");
  ASSERT_TRUE(b.net->leave_room());
  mirror->rpc_all("Note", "late");
  ASSERT_TRUE(run_until(&host, {&a, &b}, [&] {
    return b.net->state() == ClientState::connected_to_master && a.net->players().size() == 1;
  }));
  // "late" is in neither list, while "bye@2" is in both: the call through the room came back to b
  // before it left.
  EXPECT_EQ(seat->got, (std::vector<std::string>{"hi@1", "bye@2"}));
  // Read from the global record because b's own object may be gone after the leave.
  EXPECT_EQ(g_heard[&b.engine], (std::vector<std::string>{"hi@1", "bye@2"}));
  EXPECT_EQ(b.events.back().kind, NetEventKind::connected_to_master);
  // Leaving reports left_room first and the return to the master after it.
  EXPECT_EQ(b.events[b.events.size() - 2].kind, NetEventKind::left_room);
}

// Frames queued behind a write are joined, but never into one over the
// server's frame limit (which would get the client cut off).
TEST(WsTransport, JoinsQueuedFramesOnlyUpToTheServersFrameLimit) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ws::stream<tcp::socket> server(ioc);
  beast::flat_buffer buf;
  std::vector<size_t> sizes;
  std::string got;
  // The handler calls read again by name, so it is a std::function, and the locals it captures by
  // reference must outlive the polling below.
  std::function<void()> read = [&] {
    server.async_read(buf, [&](beast::error_code ec, size_t) {
      if (ec) return;
      sizes.push_back(buf.size());
      got += beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      read();
    });
  };
  acceptor.async_accept(server.next_layer(), [&](beast::error_code ec) {
    if (!ec)
      server.async_accept([&](beast::error_code ec) {
        if (!ec) read();
      });
  });

  WsTransport t;
  // This only starts the connection. No handler runs before the first poll, so all 40 frames are
  // queued by then.
  t.open("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
  std::string sent;
  for (int i = 0; i < 40; i++) {  // 160 KB queued before the handshake is done
    // Neighbouring frames carry different letters, so a swap of the two shows when the bytes are
    // compared.
    std::string frame(4000, static_cast<char>('a' + i % 26));
    sent += frame;
    t.send(frame);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  TransportEvent e;
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    // Both ends need polling in turn, as neither handshake can finish without the other side. The
    // server sends no frames, so opened is the only event expected.
    ioc.poll();
    while (t.poll(e)) ASSERT_EQ(e.kind, TransportEvent::opened) << e.data;
  }
  EXPECT_EQ(got, sent);
  // 160000 bytes cannot fit in two frames of at most 65536. Joining 16 frames at a time gives
  // 64000, 64000 and 32000.
  EXPECT_GE(sizes.size(), 3u);
  for (size_t n : sizes) EXPECT_LE(n, 64u * 1024);
}

}  // namespace
}  // namespace platform::net
