/*
 * Tests the room client end to end: several engines, each with its own client, talk to one service
 * inside a NetTestWorld that the tests advance step by step. Recorder components and a listener
 * per client write what happens to a journal kept per engine, and a test compares journal lines
 * and client state with what it expects. Nothing moves between steps, so a test makes its
 * requests, steps the world until they have had time to travel, then looks. Player numbers follow
 * the order of joining, which is why ids and numbers can be written out as literals.
 */
#include "platform/net/client.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/net/codec.h"
#include "platform/net/net_behaviour.h"
#include "platform/net/test_world.h"

namespace platform::net {
namespace {

// What happened on one engine, in order.
std::map<const Engine*, std::vector<std::string>> g_journal;

void note(const Engine& e, std::string line) {
  g_journal[&e].push_back(std::move(line));
}

// Returns a copy, so the caller can walk it while later steps add lines. An engine that has noted
// nothing yields an empty list.
std::vector<std::string> journal_of(const NetTestWorld::Client& c) {
  return g_journal[c.engine.get()];
}

// Journal lines that start with a prefix, in order.
std::vector<std::string> lines(const NetTestWorld::Client& c, std::string_view prefix) {
  // The prefix has to match at the very start of a line. "master" therefore finds "master 3" but
  // not the listener's "event master switched", and "event player" finds both entered and left.
  std::vector<std::string> out;
  for (auto& l : g_journal[c.engine.get()])
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The networked component used for both seats and the table. Its callbacks write one line per
// Recorder in the scene, so an engine holding two of them journals the same player_entered twice;
// tests that count such lines depend on how many objects exist.
class Recorder : public NetBehaviour {
 public:
  int32_t chips = 0;
  std::string status;
  int stream_reads = 0;
  // Kept from creation so that on_destroy can name the object without asking for its id during
  // teardown.
  ViewId view = 0;

  void on_created() override {
    // Calls are looked up by these strings, so they have to equal the names the tests send.
    // MasterOnly differs from Note only in its sender rule: a line from it shows that the rule let
    // the sender through.
    declare_rpc("Note", &Recorder::Note);
    declare_rpc("MasterOnly", &Recorder::MasterOnly, SenderRule::master_client());
    declare_rpc("Typed", &Recorder::Typed);
    view = view_id();
    // On the owner the line reads "created 10001 by 1 mine", on the others "created 10001 by 1".
    // The suffix is what tells a local creation from a mirrored one.
    note(engine(), "created " + std::to_string(view_id()) + " by " +
                       std::to_string(owner_number()) + (is_mine() ? " mine" : ""));
  }
  void on_destroy() override { note(engine(), "destroyed " + std::to_string(view)); }
  void Note(std::string text, const RpcInfo& info) {
    note(engine(), "call " + text + " from " + std::to_string(info.sender));
  }
  void MasterOnly(std::string text, const RpcInfo& info) {
    note(engine(), "call " + text + " from " + std::to_string(info.sender));
  }
  // The optional is printed as '' when it holds an empty string and as absent when it holds
  // nothing, so a mix-up of the two in transit would show. std::to_string prints the float with
  // six decimals: 0.5 becomes 0.500000.
  void Typed(int32_t i, bool b, float f, std::optional<std::string> t) {
    note(engine(), "typed " + std::to_string(i) + " " + (b ? "True" : "False") + " " +
                       std::to_string(f) + " " + (t ? "'" + *t + "'" : "absent"));
  }
  // Values travel by position, without names: on_stream_read has to take them in this same order,
  // chips and then status.
  void on_stream_write(StreamWriter& w) override {
    w.put(chips);
    w.put(status);
  }
  void on_stream_read(StreamReader& r) override {
    r.get(chips);
    r.get(status);
    ++stream_reads;
    // Noted after the values are taken, so the line carries the new chips, as in "stream 10001
    // 500".
    note(engine(), "stream " + std::to_string(view_id()) + " " + std::to_string(chips));
  }
  void on_player_entered(const NetPlayer& p) override {
    note(engine(), "entered " + std::to_string(p.number));
  }
  void on_player_left(const NetPlayer& p) override {
    note(engine(), "left " + std::to_string(p.number));
  }
  void on_master_switched(const NetPlayer& p) override {
    note(engine(), "master " + std::to_string(p.number));
  }
};

// Run on each client's engine, so a scene or template name means the same thing everywhere. Scenes
// are registered before Menu is loaded, and Menu itself holds no Recorder: until Table is loaded
// or a Seat is built, an engine journals only its listener's lines.
void setup_engine(Engine& e) {
  e.register_scene("Menu", [](Scene&) {});
  e.register_scene("Table", [](Scene& s) {
    // The scene's object has the fixed id 1, equal on all engines without any message. It lies
    // below the ranges of the players' own objects, which start at 10001 for player 1.
    s.create_object("Table").add_component<Recorder>().set_scene_view_id(1);
  });
  e.register_template("Seat", [](GameObject& o) { o.add_component<Recorder>(); });
  e.load_scene("Menu");
}

// Gives each test a fresh world and the steps for bringing clients into a room. The members are
// public because the table of refusal cases calls them through a RoomsClient reference, which
// protected members would not allow from the test's derived class.
class RoomsClient : public ::testing::Test {
 public:
  void SetUp() override { g_journal.clear(); }

  using Client = NetTestWorld::Client;

  // The listener is added before connect, so even a failed first connection is journalled. It
  // returns without waiting for the connection, which the test of refused connections needs; other
  // tests go through add_in_lobby. Clients given different versions do not see each other's rooms.
  Client& add(std::string name, int delay = 0, std::string version = "0.9") {
    Client& c = world().add_client(delay, setup_engine);
    c.net->set_player_name(std::move(name));
    c.net->set_auto_sync_scene(true);
    c.net->add_listener([e = c.engine.get()](const NetEvent& ev) {
      note(*e,
           std::string("event ") + to_string(ev.kind) + (ev.text.empty() ? "" : ": " + ev.text));
    });
    c.net->connect(std::move(version));
    return c;
  }
  Client& add_in_lobby(std::string name, int delay = 0, std::string version = "0.9") {
    Client& c = add(std::move(name), delay, std::move(version));
    // EXPECT and not ASSERT, since a failing ASSERT returns without a value and cannot stand in a
    // function that returns a reference.
    EXPECT_TRUE(
        world().step_until([&] { return c.net->state() == ClientState::connected_to_master; }));
    c.net->join_lobby();
    EXPECT_TRUE(world().step_until([&] { return c.net->in_lobby(); }));
    return c;
  }
  static RoomOptions table_options(uint8_t max = 4) {
    RoomOptions o;
    o.max_players = max;
    o.props = {{"type", int32_t{100}}};
    o.lobby_props = {"type"};
    return o;
  }
  // An ASSERT that fails here ends only this helper; the calling test runs on with a client that
  // is not in a room.
  void create(Client& c, const std::string& room, uint8_t max = 4) {
    ASSERT_TRUE(c.net->create_room(room, table_options(max)));
    ASSERT_TRUE(world().step_until([&] { return c.net->in_room(); }));
  }
  // The first creates room "T", the others join it, in order.
  void seat_all(std::initializer_list<Client*> clients) {
    // The first client becomes player 1 and master. Each join is waited for before the next is
    // asked for, so the list order gives the numbers whatever the delays: {&a, &b, &c} are 1, 2
    // and 3.
    create(**clients.begin(), "T");
    for (auto it = clients.begin() + 1; it != clients.end(); ++it) join(**it, "T");
  }
  void join(Client& c, const std::string& room) {
    ASSERT_TRUE(c.net->join_room(room));
    ASSERT_TRUE(world().step_until([&] { return c.net->in_room(); }));
  }
  // Finds the first object a player instantiated: with owner 2 the id is 20001. Null when this
  // client does not have it, be it not yet delivered or already destroyed. A player's second
  // object is not found this way.
  static Recorder* seat_of(Client& c, PlayerNumber owner) {
    NetIdentity* id = c.net->find_view(owner * kViewIdsPerPlayer + 1);
    return id ? id->game_object().get_component<Recorder>() : nullptr;
  }
  static Recorder* table_of(Client& c) {
    NetIdentity* id = c.net->find_view(1);
    return id ? id->game_object().get_component<Recorder>() : nullptr;
  }
  static std::vector<PlayerNumber> numbers(const Client& c) {
    std::vector<PlayerNumber> out;
    for (auto& p : c.net->players()) out.push_back(p.number);
    return out;
  }

  NetTestWorld& world() { return *world_; }
  void reset_world() {
    // The old world goes before the journal is cleared, because its teardown can still write
    // "destroyed" lines. Clearing before the new world is built also matters: a new engine may get
    // the address of an old one, and the journal is keyed by address.
    world_.reset();
    g_journal.clear();
    world_ = std::make_unique<NetTestWorld>();
  }
  std::unique_ptr<NetTestWorld> world_ = std::make_unique<NetTestWorld>();
};

TEST_F(RoomsClient, APlayerCreatesATableAndOthersSeeItListedAndJoin) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob");
  Client& c = add_in_lobby("Cid");
  create(a, "Poker Table 1234");
  ASSERT_TRUE(world().step_until([&] { return b.net->room_list().size() == 1; }));
  const RoomListEntry& listed = b.net->room_list()[0];
  EXPECT_EQ(listed.name, "Poker Table 1234");
  EXPECT_EQ(listed.players, 1);
  EXPECT_EQ(listed.max_players, 4);
  EXPECT_EQ(listed.props, (Properties{{"type", int32_t{100}}}));
  join(b, listed.name);
  join(c, listed.name);
  world().step(3);
  for (Client* x : {&a, &b, &c}) {
    EXPECT_EQ(numbers(*x), (std::vector<PlayerNumber>{1, 2, 3}));
    EXPECT_EQ(x->net->master_number(), 1);
    EXPECT_EQ(x->net->find_player(2)->name, "Bob");
    ASSERT_NE(x->net->room_property("type"), nullptr);
    EXPECT_EQ(*x->net->room_property("type"), Value(int32_t{100}));
  }
  // The creator gets both events, created and joined; those who join get only the second.
  EXPECT_EQ(lines(a, "event room created").size(), 1u);
  EXPECT_EQ(lines(a, "event room joined").size(), 1u);
  EXPECT_EQ(lines(b, "event room created").size(), 0u);
  EXPECT_EQ(lines(b, "event room joined").size(), 1u);
  EXPECT_EQ(lines(a, "event player"),
            (std::vector<std::string>{"event player entered", "event player entered"}));
  EXPECT_TRUE(a.net->is_master());
  EXPECT_FALSE(b.net->is_master());
}

TEST_F(RoomsClient, ANameSetAfterJoiningReachesTheOthers) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("");
  seat_all({&a, &b});
  ASSERT_TRUE(b.net->set_player_name("Bob"));
  world().step(3);
  EXPECT_EQ(a.net->find_player(2)->name, "Bob");
  // 33 characters are over the limit. The refusal leaves the earlier name in place instead of
  // cutting the new one short.
  EXPECT_FALSE(b.net->set_player_name(std::string(33, 'x')));
  EXPECT_EQ(b.net->player_name(), "Bob");
}

TEST_F(RoomsClient, ARefusedCallUnitIsReportedAsARefusedRequestNotAFailedJoin) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob");
  seat_all({&a, &b});
  std::vector<NetEvent> refusals;
  b.net->add_listener([&](const NetEvent& e) {
    if (e.kind == NetEventKind::request_refused) refusals.push_back(e);
  });
  // Goes to the client directly and names player 9 in a room that holds only 1 and 2. The client
  // sends it as it is, so the refusal comes back from the room.
  b.net->send_unit(RpcMode::to_player, 9, {Call{1, "Note", {std::string("x")}}});
  ASSERT_TRUE(world().step_until([&] { return !refusals.empty(); }));
  EXPECT_EQ(refusals[0].request, static_cast<int32_t>(RefusedRequest::rpc));
  EXPECT_EQ(refusals[0].code, static_cast<int32_t>(RefusalCode::bad_request));
  EXPECT_TRUE(lines(b, "event join failed").empty());
  EXPECT_TRUE(b.net->in_room());
}

TEST_F(RoomsClient, ClientsOfAnotherGameVersionNeverSeeTheRoom) {
  Client& a = add_in_lobby("Ann", 0, "0.9");
  Client& b = add_in_lobby("Bob", 0, "1.0");
  create(a, "T");
  world().step(3);
  EXPECT_TRUE(b.net->room_list().empty());
  EXPECT_EQ(b.net->room_count(), 0);
  // Counts are kept apart by version too: with one client on each, both see one player and not
  // two.
  EXPECT_EQ(b.net->player_count(), 1);
  EXPECT_EQ(a.net->player_count(), 1);
  b.net->join_room("T");
  world().step(3);
  EXPECT_EQ(lines(b, "event join failed"),
            (std::vector<std::string>{"event join failed: No room with this name exists."}));
  // A refused join puts the client back in the state it asked from, here the lobby.
  EXPECT_EQ(b.net->state(), ClientState::in_lobby);
}

TEST_F(RoomsClient, RefusalsComeBackWithTheirCodeAndText) {
  struct Case {
    const char* what;
    // Brings about the state that makes the request fail. For "room full", a room for one is full
    // as soon as its creator is in it.
    std::function<void(RoomsClient&, Client&)> prepare;  // run by a first client
    std::function<void(Client&)> request;
    NetEventKind kind;
    RefusalCode code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"name taken", [](RoomsClient& t, Client& a) { t.create(a, "T"); },
       [](Client& b) { b.net->create_room("T", {}); }, NetEventKind::create_failed,
       RefusalCode::name_taken, "A room with this name already exists."},
      {"room full", [](RoomsClient& t, Client& a) { t.create(a, "T", 1); },
       [](Client& b) { b.net->join_room("T"); }, NetEventKind::join_failed, RefusalCode::room_full,
       "The room is full."},
      {"no such room", [](RoomsClient&, Client&) {}, [](Client& b) { b.net->join_room("T"); },
       NetEventKind::join_failed, RefusalCode::no_such_room, "No room with this name exists."},
      {"closed",
       [](RoomsClient& t, Client& a) {
         RoomOptions o;
         o.open = false;
         a.net->create_room("T", o);
         t.world().step_until([&] { return a.net->in_room(); });
       },
       [](Client& b) { b.net->join_room("T"); }, NetEventKind::join_failed, RefusalCode::closed,
       "The room is closed."},
      {"name too long", [](RoomsClient&, Client&) {},
       [](Client& b) { b.net->create_room(std::string(65, 'n'), {}); }, NetEventKind::create_failed,
       RefusalCode::bad_request, "The request is not valid."},
  };
  for (auto& c : cases) {
    // A new world for each case, so that the name T is free again and the clients start in the
    // lobby.
    reset_world();
    Client& a = add_in_lobby("Ann");
    Client& b = add_in_lobby("Bob");
    c.prepare(*this, a);
    std::vector<NetEvent> got;
    b.net->add_listener([&](const NetEvent& e) {
      if (e.kind == NetEventKind::create_failed || e.kind == NetEventKind::join_failed)
        got.push_back(e);
    });
    c.request(b);
    world().step(4);
    // Exactly one answer per request. The ASSERT also guards the reads of got[0] below.
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].kind, c.kind) << c.what;
    EXPECT_EQ(got[0].code, static_cast<int32_t>(c.code)) << c.what;
    EXPECT_EQ(got[0].text, c.text) << c.what;
    EXPECT_EQ(b.net->state(), ClientState::in_lobby) << c.what;
  }
}

TEST_F(RoomsClient, TheLobbyListsVisibleRoomsWithCountsAndKeepsThemCurrent) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob");
  Client& c = add_in_lobby("Cid");
  Client& d = add_in_lobby("Dan");
  create(a, "Poker Table 1000", 6);
  RoomOptions hidden;
  hidden.visible = false;
  b.net->create_room("hidden", hidden);
  world().step(3);
  EXPECT_EQ(d.net->player_count(), 4);
  // The hidden room counts towards the totals though it is not listed: two rooms, one entry.
  EXPECT_EQ(d.net->room_count(), 2);
  ASSERT_EQ(d.net->room_list().size(), 1u);
  EXPECT_EQ(d.net->room_list()[0].players, 1);
  join(c, "Poker Table 1000");
  world().step(2);
  ASSERT_EQ(d.net->room_list().size(), 1u);
  EXPECT_EQ(d.net->room_list()[0].players, 2);
  EXPECT_EQ(d.net->room_list()[0].max_players, 6);
  join(d, "hidden");  // not listed, but joinable by name
  EXPECT_EQ(numbers(d), (std::vector<PlayerNumber>{1, 2}));
}

TEST_F(RoomsClient, ALateJoinerGetsTheCachedCreationsAndLastStreamValuesBeforeLaterCalls) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob");
  Client& c = add_in_lobby("Cid");
  seat_all({&a, &b});
  Recorder* a_seat = a.net->instantiate("Seat", {0, 5, 0})->get_component<Recorder>();
  b.net->instantiate("Seat");
  a_seat->chips = 500;  // streamed once, then never again
  // Twenty steps are four stream ticks at five steps each, enough for the room to have received
  // the 500 before Cid joins.
  world().step(20);
  // The master greets every newcomer at once, as the table's join handling does.
  a.net->add_listener([&](const NetEvent& e) {
    if (e.kind == NetEventKind::player_entered) a_seat->rpc_to(e.player.number, "Note", "welcome");
  });
  join(c, "T");
  world().step(5);
  // The order is the point: own join, cached creations, last stream values, then the live call. A
  // call applied before the creation of 10001 would find no object to run on. "stream 20001 0"
  // shows that values nobody has changed since creation are streamed once as well.
  const std::vector<std::string> expected = {"event room joined",  "created 10001 by 1",
                                             "created 20001 by 2", "stream 10001 500",
                                             "stream 20001 0",     "call welcome from 1"};
  std::vector<std::string> got;
  for (auto& l : journal_of(c))
    if (l.rfind("event room j", 0) == 0 || l.rfind("created", 0) == 0 ||
        l.rfind("stream", 0) == 0 || l.rfind("call", 0) == 0)
      got.push_back(l);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(seat_of(c, 1)->game_object().world_position(), (Vec3{0, 5, 0}));
  // The owner has one creation line for its own seat: the room does not send the creation back to
  // it.
  EXPECT_EQ(lines(a, "created"),
            (std::vector<std::string>{"created 10001 by 1 mine", "created 20001 by 2"}));
}

TEST_F(RoomsClient, CallsToAllRunAtOnceOnTheSenderAndArriveInSendOrder) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob", 2);
  seat_all({&a, &b});
  Recorder* seat = a.net->instantiate("Seat")->get_component<Recorder>();
  std::vector<std::string> sent;
  for (int frame = 0; frame < 4; ++frame) {
    for (int k = 0; k < 3; ++k) {
      const std::string text = std::to_string(frame) + "." + std::to_string(k);
      seat->rpc_all("Note", text);
      sent.push_back("call " + text + " from 1");
      // No step has run since the call, so the line can only come from the sender running it
      // locally.
      EXPECT_EQ(lines(a, "call").back(), sent.back());  // ran before rpc_all returned
    }
    world().step();
  }
  world().step(10);
  // All twelve calls, 0.0 to 3.2, in send order in spite of Bob's delay of two steps.
  EXPECT_EQ(lines(b, "call"), sent);
  EXPECT_EQ(lines(a, "call"), sent);  // never echoed back to the sender
}

TEST_F(RoomsClient, ArgumentsOfEveryTypeArriveAsSent) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob");
  seat_all({&a, &b});
  Recorder* seat = a.net->instantiate("Seat")->get_component<Recorder>();
  seat->rpc_all("Typed", -7, true, 0.5f, std::string());
  seat->rpc_all("Typed", 2147483647, false, -1.25f, std::nullopt);
  // Typed takes four parameters and gets three. The receiver drops the call without filling in a
  // default, so the list below has two lines.
  seat->rpc_all("Typed", 1, true, 1.0f);  // one argument short: dropped
  world().step(4);
  EXPECT_EQ(lines(b, "typed"),
            (std::vector<std::string>{"typed -7 True 0.500000 ''",
                                      "typed 2147483647 False -1.250000 absent"}));
}

TEST_F(RoomsClient, CallsThroughTheRoomFromTwoSendersRunInOneOrderEverywhere) {
  Client& a = add_in_lobby("Ann", 0);
  Client& b = add_in_lobby("Bob", 3);
  Client& c = add_in_lobby("Cid", 1);
  seat_all({&a, &b, &c});
  a.net->load_scene_synced("Table");
  ASSERT_TRUE(world().step_until([&] { return table_of(a) && table_of(b) && table_of(c); }));
  world().step(10);
  for (int i = 0; i < 5; ++i) {
    table_of(a)->rpc_via_room("Note", "a" + std::to_string(i));
    if (i == 0) {
      EXPECT_TRUE(lines(a, "call").empty());  // the sender runs it on the room's echo
    }
    table_of(b)->rpc_via_room("Note", "b" + std::to_string(i));
    world().step();
  }
  world().step(12);
  // Ann's order is the reference. How the a and b calls interleave depends on the delays and is
  // left open; what counts is that the other two engines show the same ten lines in the same
  // order.
  const auto order = lines(a, "call");
  ASSERT_EQ(order.size(), 10u);
  EXPECT_EQ(lines(b, "call"), order);
  EXPECT_EQ(lines(c, "call"), order);
  // The slower sender's calls arrive later but keep their own order.
  std::vector<std::string> bs;
  for (auto& l : order)
    if (l.find(" b") != std::string::npos) bs.push_back(l);
  EXPECT_EQ(bs.front(), "call b0 from 2");
  EXPECT_EQ(bs.back(), "call b4 from 2");
}

TEST_F(RoomsClient, SenderNumbersAreStampedByTheRoomAndCannotBeForged) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob");
  seat_all({&a, &b});
  Recorder* a_seat = a.net->instantiate("Seat")->get_component<Recorder>();
  world().step(3);

  // A hand-made client speaks the protocol directly.
  auto raw = world().service().make_transport();
  // Hello has to come before JoinRoom. Both go out in one send, so the service must split a block
  // of bytes into messages. Two clients are already seated, which makes this one player 3.
  raw->open("inproc");
  raw->send(encode(ClientMessage(Hello{"poker", "0.9", "Eve"})) +
            encode(ClientMessage(JoinRoom{"T"})));
  world().step(2);
  // A master-only call from player 3, and an object id in the master's range.
  raw->send(encode(
      ClientMessage(Rpc{RpcMode::all, 0, {{10001, "MasterOnly", {std::string("forged")}}}})));
  raw->send(encode(ClientMessage(Instantiate{10002, "Seat", 0, 0, 0})));
  // Sent last on purpose: its arrival shows that the two refused messages before it did not cost
  // player 3 its connection.
  raw->send(encode(ClientMessage(Rpc{RpcMode::all, 0, {{10001, "Note", {std::string("hello")}}}})));
  world().step(3);
  EXPECT_EQ(lines(a, "call"), (std::vector<std::string>{"call hello from 3"}));
  EXPECT_EQ(lines(b, "call"), (std::vector<std::string>{"call hello from 3"}));
  // 10002 belongs to player 1's range, so an object with that id from player 3 is not created on
  // the others.
  EXPECT_EQ(b.net->find_view(10002), nullptr);
  // Claiming to be the room itself, with a stamped sender, closes the connection.
  raw->send(encode(ServerMessage(RpcEvent{1, {{10001, "MasterOnly", {std::string("forged")}}}})));
  world().step(3);
  EXPECT_EQ(numbers(a), (std::vector<PlayerNumber>{1, 2}));
  EXPECT_EQ(lines(b, "call"), (std::vector<std::string>{"call hello from 3"}));
  (void)a_seat;
}

TEST_F(RoomsClient, WhenTheMasterLeavesTheLowestRemainingNumberTakesOverEverywhere) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob");
  Client& c = add_in_lobby("Cid");
  Client& d = add_in_lobby("Dan");
  seat_all({&a, &b, &c, &d});
  a.net->load_scene_synced("Table");
  ASSERT_TRUE(world().step_until([&] { return table_of(d) != nullptr; }));
  b.net->leave_room();  // player 2 goes first: the master stays
  world().step(3);
  EXPECT_EQ(c.net->master_number(), 1);
  a.net->leave_room();
  world().step(3);
  for (Client* x : {&c, &d}) {
    EXPECT_EQ(numbers(*x), (std::vector<PlayerNumber>{3, 4}));
    EXPECT_EQ(x->net->master_number(), 3);
    // One line exactly, because the table is the only Recorder in the scene and the master changed
    // only once: the departure of player 2 left player 1 in charge.
    EXPECT_EQ(lines(*x, "master"), (std::vector<std::string>{"master 3"}));
  }
  // The scene object's ownership follows the master.
  EXPECT_TRUE(table_of(c)->is_mine());
  EXPECT_FALSE(table_of(d)->is_mine());
  EXPECT_EQ(table_of(d)->owner_number(), 3);
  table_of(a);  // a left: no longer in the room
  EXPECT_EQ(a.net->state(), ClientState::connected_to_master);
  const auto events = lines(a, "event");
  ASSERT_GE(events.size(), 2u);
  // Leaving ends with two events in this order, left room and then connected to master. The client
  // does not return to the lobby by itself.
  EXPECT_EQ(events[events.size() - 2], "event left room");
  EXPECT_EQ(events.back(), "event connected to master");
}

TEST_F(RoomsClient, LeavingDisconnectingAndVanishingAreAllTheSameLeave) {
  for (int how = 0; how < 3; ++how) {
    reset_world();
    Client& a = add_in_lobby("Ann");
    Client& b = add_in_lobby("Bob");
    Client& c = add_in_lobby("Cid");
    seat_all({&a, &b, &c});
    a.net->instantiate("Seat");
    b.net->instantiate("Seat");
    world().step(3);
    // Makes sure the seat had arrived, so that its absence later means it was removed and not that
    // it never came.
    ASSERT_NE(seat_of(c, 2), nullptr);
    if (how == 0) b.net->leave_room();
    if (how == 1) b.net->disconnect();
    if (how == 2) world().remove_client(b);
    world().step(4);
    for (Client* x : {&a, &c}) {
      // The numbers of those who stay do not move up: Cid remains 3 after player 2 has gone.
      EXPECT_EQ(numbers(*x), (std::vector<PlayerNumber>{1, 3})) << how;
      EXPECT_EQ(seat_of(*x, 2), nullptr) << how;
      EXPECT_NE(seat_of(*x, 1), nullptr) << how;
      EXPECT_EQ(lines(*x, "destroyed"), (std::vector<std::string>{"destroyed 20001"})) << how;
    }
  }
}

TEST_F(RoomsClient, ALeaverAppliesWhatTheRoomOrderedBeforeItsLeaveAndSendsNothingMore) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob", 3);
  seat_all({&a, &b});
  a.net->load_scene_synced("Table");
  ASSERT_TRUE(world().step_until([&] { return table_of(b) != nullptr; }));
  a.net->instantiate("Seat");
  ASSERT_TRUE(world().step_until([&] { return seat_of(b, 1) != nullptr; }));
  platform::LogCapture log;
  // Ordered before the leave: b's request reaches the room three steps late.
  table_of(a)->rpc_via_room("Note", "before");
  ASSERT_TRUE(b.net->leave_room());
  EXPECT_FALSE(b.net->leave_room());
  EXPECT_TRUE(b.net->leaving());
  // While the leave is under way nothing more leaves b: the room would take
  // it as outside a room and cut the connection.
  table_of(b)->rpc_all("Note", "late");
  table_of(b)->rpc_via_room("Note", "late");
  EXPECT_EQ(b.net->instantiate("Seat"), nullptr);
  ASSERT_TRUE(world().step_until([&] { return !b.net->leaving(); }));
  // Neither "late" call appears on b itself. rpc_all, which otherwise runs at once on the sender,
  // does not do so while a leave is under way.
  EXPECT_EQ(lines(b, "call"), (std::vector<std::string>{"call before from 1"}));
  EXPECT_EQ(lines(a, "call"), (std::vector<std::string>{"call before from 1"}));
  // The leave is confirmed after the note: b's room state went with it.
  const auto events = lines(b, "event");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "event left room");
  EXPECT_EQ(b.net->state(), ClientState::connected_to_master);
  EXPECT_EQ(seat_of(b, 1), nullptr);
  // Only the mirrored seat is destroyed. The table belongs to the scene, which stays loaded, so
  // there is no "destroyed 1".
  EXPECT_EQ(lines(b, "destroyed"), (std::vector<std::string>{"destroyed 10001"}));
  // Nothing the room orders after the leave reaches b.
  table_of(a)->rpc_via_room("Note", "after");
  world().step(10);
  EXPECT_EQ(lines(b, "call"), (std::vector<std::string>{"call before from 1"}));
  EXPECT_EQ(numbers(a), (std::vector<PlayerNumber>{1}));
  EXPECT_FALSE(log.contains_substring("outside a room"));
  // The captured log and the service's own log are both searched, since a message sent too late
  // could be noted at either end.
  for (auto& line : world().service().log()) EXPECT_EQ(line.find("outside a room"), line.npos);
  join(b, "T");
  // Coming back counts as a new join: Bob gets 3, and his old number 2 is not given out again.
  EXPECT_EQ(numbers(a), (std::vector<PlayerNumber>{1, 3}));
}

TEST_F(RoomsClient, ALateJoinerLoadsTheRoomsSceneBeforeAnyDeliveryReachesIt) {
  Client& a = add_in_lobby("Ann");
  create(a, "T");
  a.net->load_scene_synced("Table");
  world().step(2);
  ASSERT_EQ(a.engine->scene()->name(), "Table");
  a.net->instantiate("Seat");
  table_of(a)->chips = 42;
  // Ten steps cover two stream ticks, so the 42 is with the room before Bob arrives and can reach
  // him only as a cached value.
  world().step(10);
  a.net->add_listener([&](const NetEvent& e) {
    if (e.kind == NetEventKind::player_entered)
      table_of(a)->rpc_to(e.player.number, "Note", "sync");
  });
  Client& b = add_in_lobby("Bob", 2);
  b.net->join_room("T");
  ASSERT_TRUE(world().step_until([&] { return !lines(b, "call").empty(); }));
  // The scene's own objects were made before any held delivery was applied.
  EXPECT_EQ(lines(b, "created"),
            (std::vector<std::string>{"created 1 by 1", "created 10001 by 1"}));
  EXPECT_EQ(b.engine->scene()->name(), "Table");
  ASSERT_NE(seat_of(b, 1), nullptr);  // created in the loaded scene, not lost with the old one
  EXPECT_EQ(table_of(b)->chips, 42);
  EXPECT_EQ(lines(b, "call"), (std::vector<std::string>{"call sync from 1"}));
}

TEST_F(RoomsClient, AUnitOfCallsRunsWholeOrNotAtAll) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob");
  Client& c = add_in_lobby("Cid");
  seat_all({&a, &b, &c});
  Recorder* sa = a.net->instantiate("Seat")->get_component<Recorder>();
  Recorder* sb = b.net->instantiate("Seat")->get_component<Recorder>();
  world().step(3);
  // Not the master: its master-only call spoils the whole unit, everywhere.
  sb->send_unit(RpcMode::via_room, {sb->call("Note", "b1"), sb->call("MasterOnly", "b2")});
  // An unknown method spoils it too.
  sa->send_unit(RpcMode::via_room, {sa->call("Note", "a0"), sa->call("NoSuchMethod")});
  sa->send_unit(RpcMode::via_room, {sa->call("Note", "a1"), sa->call("MasterOnly", "a2")});
  world().step(4);
  for (Client* x : {&a, &b, &c})
    EXPECT_EQ(lines(*x, "call"), (std::vector<std::string>{"call a1 from 1", "call a2 from 1"}));
}

TEST_F(RoomsClient, AnUnchangedStreamSendsNothing) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob");
  seat_all({&a, &b});
  Recorder* seat = a.net->instantiate("Seat")->get_component<Recorder>();
  seat->chips = 100;
  world().step(50);  // one second: ten stream ticks
  Recorder* mirror = seat_of(b, 1);
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->chips, 100);
  // Ten ticks but a single read: the first tick carries the 100, and the other nine find nothing
  // new to send.
  EXPECT_EQ(mirror->stream_reads, 1);
  seat->chips = 80;
  seat->status = "Call";
  world().step(50);
  EXPECT_EQ(mirror->chips, 80);
  EXPECT_EQ(mirror->status, "Call");
  // Both fields were changed before the next tick, so they arrive together as one further read and
  // not as two.
  EXPECT_EQ(mirror->stream_reads, 2);
  // Readers never write: the mirror's own hooks send nothing back.
  EXPECT_EQ(seat->stream_reads, 0);
}

TEST_F(RoomsClient, ConnectionFailuresAndLossesAreReportedWithTheirCause) {
  world().service().set_accepting(false);
  Client& a = add("Ann");
  world().step(2);
  EXPECT_EQ(a.net->state(), ClientState::disconnected);
  // The whole list of events is compared: a connection that never opened reports its failure once,
  // with no disconnected event beside it.
  EXPECT_EQ(lines(a, "event"),
            (std::vector<std::string>{"event connection failed: connection refused"}));
  world().service().set_accepting(true);
  Client& b = add_in_lobby("Bob");
  world().service().drop_all("connection lost");
  world().step(2);
  EXPECT_EQ(b.net->state(), ClientState::disconnected);
  EXPECT_EQ(lines(b, "event disc"),
            (std::vector<std::string>{"event disconnected: connection lost"}));
}

TEST_F(RoomsClient, AClientSendingGarbageIsCutOffWhileTheRoomGoesOn) {
  Client& a = add_in_lobby("Ann");
  Client& b = add_in_lobby("Bob");
  seat_all({&a, &b});
  Recorder* seat = a.net->instantiate("Seat")->get_component<Recorder>();
  auto raw = world().service().make_transport();
  raw->open("inproc");
  raw->send(encode(ClientMessage(Hello{"poker", "0.9", "Eve"})) +
            encode(ClientMessage(JoinRoom{"T"})));
  world().step(2);
  EXPECT_EQ(numbers(a), (std::vector<PlayerNumber>{1, 2, 3}));
  // The hex escape ends after c1 because g is not a hex digit. Text starting with a letter from a
  // to f would be taken into the escape.
  raw->send("\xc1garbage");
  world().step(3);
  TransportEvent ev;
  bool closed = false;
  while (raw->poll(ev)) closed = closed || ev.kind == TransportEvent::closed;
  EXPECT_TRUE(closed);
  EXPECT_EQ(numbers(a), (std::vector<PlayerNumber>{1, 2}));
  seat->rpc_all("Note", "still here");
  world().step(3);
  EXPECT_EQ(lines(b, "call"), (std::vector<std::string>{"call still here from 1"}));
}

}  // namespace
}  // namespace platform::net
