// poker-rooms over loopback: the game's client, raw clients that misbehave,
// the health check, TLS and the stop on SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "platform/engine.h"
#include "platform/net/client.h"
#include "platform/net/codec.h"
#include "platform/net/ws_transport.h"
#include "services/rooms/game_client_testing.h"
#include "services/rooms/test_support.h"

namespace rooms {
namespace {

using namespace std::chrono_literals;
using namespace platform::net;
using testing::GameClient;
using testing::listed;
using testing::pump_until;
using testing::RawClient;
using testing::ServerProcess;

// Player numbers follow the order of joining: Ann creates the room and is 1, Bob is 2, Cid is 3.
// Numbers are not handed out anew when someone leaves, so the master goes from 1 to 2 to 3 as the
// lowest number leaves each time.
TEST(RoomsServer, ThreeClientsShareOneRoomAndTheLowestNumberTakesOverAsMaster) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  GameClient ann(server.url(), "Ann"), bob(server.url(), "Bob"), cid(server.url(), "Cid");
  std::vector<GameClient*> all{&ann, &bob, &cid};
  for (auto* c : all) ASSERT_TRUE(c->net->connect("1.0"));
  ASSERT_TRUE(pump_until(all, [&] {
    return ann.net->state() == ClientState::connected_to_master &&
           bob.net->state() == ClientState::connected_to_master &&
           cid.net->state() == ClientState::connected_to_master;
  }));

  RoomOptions options;
  options.max_players = 4;
  options.props["type"] = int32_t{100};
  options.lobby_props = {"type"};
  ASSERT_TRUE(ann.net->create_room("Poker Table 1234", options));
  ASSERT_TRUE(bob.net->join_lobby());
  ASSERT_TRUE(cid.net->join_lobby());
  // The lobby members learn of the room from a list the server sends them, so the wait covers both
  // of their lists as well as Ann's own entry into the room.
  ASSERT_TRUE(pump_until(all, [&] {
    return ann.net->in_room() && listed(bob, "Poker Table 1234") && listed(cid, "Poker Table 1234");
  }));
  for (auto* c : {&bob, &cid}) {
    const RoomListEntry* row = listed(*c, "Poker Table 1234");
    EXPECT_EQ(row->players, 1);
    EXPECT_EQ(row->max_players, 4);
    EXPECT_EQ(row->props, (Properties{{"type", int32_t{100}}}));
  }

  // Bob has to be in the room before Cid asks to join; with both requests under way at once, which
  // of them gets number 2 would be open.
  ASSERT_TRUE(bob.net->join_room("Poker Table 1234"));
  ASSERT_TRUE(pump_until(all, [&] { return bob.net->in_room(); }));
  ASSERT_TRUE(cid.net->join_room("Poker Table 1234"));
  const std::vector<std::pair<PlayerNumber, std::string>> three{{1, "Ann"}, {2, "Bob"}, {3, "Cid"}};
  ASSERT_TRUE(pump_until(all, [&] {
    return ann.roster() == three && bob.roster() == three && cid.roster() == three;
  }));
  for (auto* c : all) EXPECT_EQ(c->net->master_number(), 1);
  EXPECT_TRUE(ann.net->is_master());

  ASSERT_TRUE(ann.net->leave_room());
  const std::vector<std::pair<PlayerNumber, std::string>> two{{2, "Bob"}, {3, "Cid"}};
  // Roster and master number are awaited together, because the departure and the switch of master
  // may reach a client in separate steps.
  ASSERT_TRUE(pump_until(all, [&] {
    return bob.roster() == two && cid.roster() == two && bob.net->master_number() == 2 &&
           cid.net->master_number() == 2;
  }));
  EXPECT_TRUE(bob.net->is_master());
  EXPECT_TRUE(bob.saw(NetEventKind::master_switched));
  EXPECT_TRUE(cid.saw(NetEventKind::master_switched));
  EXPECT_FALSE(ann.net->in_room());

  // The new master's process ends without a word: the same as a leave.
  std::vector<GameClient*> rest{&ann, &cid};
  // Destroying the client ends its connection without a leave request. Bob's net is null from here
  // on, so rest holds only the clients that can still be pumped.
  bob.net.reset();
  ASSERT_TRUE(pump_until(rest, [&] {
    return cid.roster() == std::vector<std::pair<PlayerNumber, std::string>>{{3, "Cid"}} &&
           cid.net->master_number() == 3;
  }));
  EXPECT_TRUE(server.wait_for_log("room 'Poker Table 1234'"));
}

// Two raw players in "Game" who go on calling each other.
struct Game {
  RawClient first, second;

  // Leaves first as player 1 and master, second as player 2. The last wait takes PlayerJoined out
  // of first's incoming messages, so that a test calling first.next() later does not meet it. A
  // failed ASSERT ends only this helper, not the test that called it.
  void open(uint16_t port) {
    ASSERT_TRUE(first.connect(port) && first.hello("G1"));
    ASSERT_TRUE(first.create("Game").has_value());
    ASSERT_TRUE(second.connect(port) && second.hello("G2"));
    ASSERT_TRUE(second.join("Game").has_value());
    ASSERT_TRUE(first.wait_for<PlayerJoined>().has_value());
  }
  // A call from the first reaches the second whole, stamped with number 1.
  void expect_call_goes_through(int32_t n) {
    // The number n travels as an argument, so comparing the calls whole also tells one round of
    // the check from another.
    Rpc rpc{RpcMode::all, 0, {Call{1, "ChangeTurn", {n, std::string("go")}}}};
    ASSERT_TRUE(first.send(rpc));
    auto ev = second.wait_for<RpcEvent>();
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->sender, 1);
    EXPECT_EQ(ev->calls, rpc.calls);
  }
};

// One way of misbehaving, with what is expected of it. The text in logged must contain the start
// of the reason the client receives, since the test compares the two when closing_sent is true.
struct AbuseCase {
  const char* name;
  // Returns nothing on purpose: the server may close the connection midway, and a send that fails
  // then is no error of the test.
  std::function<void(RawClient&)> abuse;
  const char* logged;  // the reason the server logs
  bool closing_sent;   // a Closing message precedes the close
};

// encode appends to frame, so the n messages travel in a single WebSocket frame and the server has
// to count messages, not frames, to notice them.
std::string many_set_names(int n) {
  std::string frame;
  for (int i = 0; i < n; i++) encode(ClientMessage{SetName{"x"}}, frame);
  return frame;
}

class RoomsServerAbuse : public ::testing::TestWithParam<AbuseCase> {};

// The limits are low enough for the flooding cases to pass them at once, and wide enough for the
// handful of messages that the two players of the other room send. That room is exercised before
// and after the offence, on the same server.
TEST_P(RoomsServerAbuse, CutsOffTheOffenderWhileAnotherRoomPlaysOn) {
  const AbuseCase& c = GetParam();
  ServerProcess server({"--max-msg-rate", "50", "--msg-burst", "100"});
  ASSERT_TRUE(server.started());
  Game game;
  game.open(server.port());
  game.expect_call_goes_through(1);

  RawClient bad;
  ASSERT_TRUE(bad.connect(server.port()));
  c.abuse(bad);
  ASSERT_TRUE(bad.wait_closed(5s));
  EXPECT_TRUE(server.wait_for_log(c.logged)) << server.log();
  if (c.closing_sent) {
    ASSERT_EQ(bad.closing_reasons().size(), 1u);
    // Only the first ten characters of the client's reason are looked up in the log text:
    // "malformed frame" is cut to "malformed ", which "closed: malformed frame" contains.
    // Differences further on in the wording do not matter.
    EXPECT_NE(std::string(c.logged).find(bad.closing_reasons()[0].substr(0, 10)),
              std::string::npos);
  }

  game.expect_call_goes_through(2);
  // Nobody left the game on the way.
  ASSERT_TRUE(game.second.send(Rpc{RpcMode::via_room, 0, {Call{1, "Ping", {}}}}));
  // A via_room call comes back to its sender too. next() takes whatever message is first in line,
  // so a PlayerLeft waiting ahead of the echo would fail the check below.
  auto echoed = game.second.next();
  ASSERT_TRUE(echoed.has_value());
  EXPECT_TRUE(std::holds_alternative<RpcEvent>(*echoed));
}

// Byte strings that hold a NUL or are not text are given with their length, as a string built from
// the literal alone would end at the first NUL. The oversized frame has 70000 bytes against a
// limit of 65536, and is the one case where no Closing message is expected. The lambda at the end
// turns each name into part of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    BadInput, RoomsServerAbuse,
    ::testing::Values(
        AbuseCase{"Garbage",
                  [](RawClient& b) { b.send_frame(std::string("\xc1\xff\x00garbage", 10)); },
                  "closed: malformed frame", true},
        AbuseCase{"UnknownKind", [](RawClient& b) { b.send_frame(std::string("\x91\xcc\xc8", 3)); },
                  "closed: malformed frame", true},
        AbuseCase{"TextFrame", [](RawClient& b) { b.send_frame("[1]", false); },
                  "closed: text frame", true},
        AbuseCase{"OversizedFrame", [](RawClient& b) { b.send_frame(std::string(70000, '\x90')); },
                  "closed: frame over 65536 bytes", false},
        AbuseCase{"CallBeforeHello",
                  [](RawClient& b) {
                    // The call is well formed; only its place before any Hello makes it an
                    // offence.
                    b.send(Rpc{RpcMode::all, 0, {Call{1, "Fold", {}}}});
                  },
                  "closed: message before Hello", true},
        AbuseCase{"CallOutsideARoom",
                  [](RawClient& b) {
                    b.hello("X");
                    // After Hello the same call is premature for another reason: the client has
                    // joined no room.
                    b.send(Rpc{RpcMode::all, 0, {Call{1, "Fold", {}}}});
                  },
                  "closed: room message outside a room", true},
        AbuseCase{"Flood",
                  [](RawClient& b) {
                    b.hello("X");
                    // 30 frames of 10 messages are 300, three times the burst of 100, and at 50
                    // per second the allowance cannot grow fast enough to cover the rest.
                    for (int i = 0; i < 30; i++) b.send_frame(many_set_names(10));
                  },
                  "closed: message rate over 50 per second", true},
        AbuseCase{"PingFlood",
                  [](RawClient& b) {
                    b.hello("X");
                    // Pings count against the same limit as messages. The loop ends early when
                    // ping() fails, which is expected once the server has closed the connection.
                    for (int i = 0; i < 300 && b.ping(); i++) {
                    }
                  },
                  "closed: message rate over 50 per second", true}),
    [](const ::testing::TestParamInfo<AbuseCase>& info) { return std::string(info.param.name); });

// The cap holds for a request of 0 as for one of 200, both with the default limit of 16 and with
// one set by flag. Every client is a real connection, so the room is filled to its last place
// instead of the reported number being believed.
TEST(RoomsServer, CapsRoomSizeAtTheServersLimitWhateverTheCreatorAsks) {
  for (auto [flags, cap] : {std::pair{std::vector<std::string>{}, 16},
                            std::pair{std::vector<std::string>{"--max-room-players", "3"}, 3}}) {
    ServerProcess server(flags);
    ASSERT_TRUE(server.started());
    for (uint8_t asked : {uint8_t{0}, uint8_t{200}}) {
      const std::string room = "Crowd " + std::to_string(asked);
      std::vector<std::unique_ptr<RawClient>> crowd;
      // One client more than the room holds. With a cap of 3 the indexes run from 0 to 3: client 0
      // creates the room, 1 and 2 join, and 3 is the one refused.
      for (int i = 0; i <= cap; i++) {
        crowd.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(crowd.back()->connect(server.port()) && crowd.back()->hello("p"));
      }
      auto made = crowd[0]->create(room, asked);
      ASSERT_TRUE(made.has_value());
      EXPECT_EQ(made->max_players, cap) << "asked " << int(asked);
      for (int i = 1; i < cap; i++) ASSERT_TRUE(crowd[i]->join(room).has_value()) << i;
      // Sent as a bare message, because the refusal itself is wanted here with its code.
      ASSERT_TRUE(crowd[cap]->send(JoinRoom{room}));
      auto refused = crowd[cap]->wait_for<Refused>();
      ASSERT_TRUE(refused.has_value()) << "asked " << int(asked);
      EXPECT_EQ(refused->code, static_cast<int32_t>(RefusalCode::room_full));
    }
  }
}

TEST(RoomsServer, BoundsTextValuesAndWhatARoomKeepsSoLateJoinersStillFit) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  RawClient master, other;
  ASSERT_TRUE(master.connect(server.port()) && master.hello("M"));
  ASSERT_TRUE(master.create("Big").has_value());
  ASSERT_TRUE(other.connect(server.port()) && other.hello("O"));
  ASSERT_TRUE(other.join("Big").has_value());

  // A call or a stream value with a text over 4 KiB is not relayed; what follows is.
  const std::string huge(60000, 'v');
  // 60000 bytes stay under the frame limit of 65536, so the frame is accepted and only the text in
  // it is too long. Messages keep their order, so "Small" arriving as the first call shows that
  // "Huge" was not relayed.
  ASSERT_TRUE(master.send(Rpc{RpcMode::all, 0, {Call{1, "Huge", {huge}}}}));
  ASSERT_TRUE(master.send(Rpc{RpcMode::all, 0, {Call{1, "Small", {std::string("s")}}}}));
  auto call = other.wait_for<RpcEvent>();
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->calls[0].method, "Small");
  // The same check for streams. The value "small" of view 1 is kept by the room and counts again
  // at the end, when a late joiner receives it.
  ASSERT_TRUE(master.send(StreamWrite{{{1, {huge}}}}));
  ASSERT_TRUE(master.send(StreamWrite{{{1, {std::string("small")}}}}));
  auto stream = other.wait_for<StreamEvent>();
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->entries[0].values, (Values{std::string("small")}));

  // Scene objects streaming 4 KiB texts fill the room's 64 KiB; the rest is refused.
  // (A timed-out read ends a RawClient, so every read here waits for a marker call.)
  auto count_streams_until_marker = [&](RawClient& c) {
    // Entries are counted rather than events, since one StreamEvent may carry several. The marker
    // is sent after the streams and so arrives behind them, which ends the count without waiting
    // for a timeout. The loop also ends if nothing more comes.
    int entries = 0;
    while (auto m = c.next()) {
      if (auto* ev = std::get_if<StreamEvent>(&*m)) {
        entries += int(ev->entries.size());
        EXPECT_LE(encode(ServerMessage{*ev}).size(), 20u * 1024);
      }
      if (auto* rpc = std::get_if<RpcEvent>(&*m); rpc && rpc->calls[0].method == "Marker") break;
    }
    return entries;
  };
  const std::string text(4000, 't');
  // Views 2 to 39 offer 38 texts of 4000 bytes, 152000 in all. Of those at most 16 fit into 65536
  // bytes (16 * 4000 = 64000), hence fewer than 17 relayed; the lower bound of 10 leaves space for
  // whatever else counts against the room.
  for (ViewId v = 2; v < 40; v++) ASSERT_TRUE(master.send(StreamWrite{{{v, {text}}}}));
  ASSERT_TRUE(master.send(Rpc{RpcMode::all, 0, {Call{1, "Marker", {}}}}));
  const int relayed = count_streams_until_marker(other);
  EXPECT_GT(relayed, 10);
  EXPECT_LT(relayed, 17);

  // A late joiner gets all of it in messages of bounded size, and stays.
  RawClient late;
  ASSERT_TRUE(late.connect(server.port()) && late.hello("L"));
  ASSERT_TRUE(late.join("Big").has_value());
  ASSERT_TRUE(master.send(Rpc{RpcMode::all, 0, {Call{1, "Marker", {}}}}));
  // One more than other counted: view 1's "small" was read by other before its count began, while
  // the late joiner gets it along with the rest of the room's state.
  EXPECT_EQ(count_streams_until_marker(late), relayed + 1);
  EXPECT_FALSE(late.closed());
}

// Rooms "R0", "R1", ... up to n in all, each made by a client of its own.
struct RoomsOf {
  // Keeps the clients connected, and with them their rooms: a room closes once its last player is
  // gone.
  std::vector<std::unique_ptr<RawClient>> owners;
  void make(uint16_t port, int n, uint8_t max_players, const Properties& listed) {
    // Starts at the number of rooms already made, so n is a total and not an increment. After make
    // with 300, a call with 301 adds just R300 and leaves the others alone.
    for (int i = int(owners.size()); i < n; i++) {
      owners.push_back(std::make_unique<RawClient>());
      ASSERT_TRUE(owners.back()->connect(port) && owners.back()->hello("o"));
      CreateRoom c;
      c.name = "R" + std::to_string(i);
      c.max_players = max_players;
      c.props = listed;
      // Each property is also named for the lobby; otherwise it would be a property of the room
      // without being asked for in the lists.
      for (auto& [k, v] : listed) c.lobby_props.push_back(k);
      ASSERT_TRUE(owners.back()->send(c));
      ASSERT_TRUE(owners.back()->wait_for<Joined>().has_value());
    }
  }
};

// The first room list that counts n rooms.
std::optional<RoomList> list_of(RawClient& c, int n) {
  // Lists arrive at intervals and may show counts on the way to n, which are thrown away.
  // room_count covers all rooms, also those that found no place in the list's rooms. When no
  // further list arrives, the result is nullopt.
  while (auto l = c.wait_for<RoomList>())
    if (l->room_count == n) return l;
  return std::nullopt;
}

TEST(RoomsServer, KeepsTheRoomListWithinItsBoundsWithJoinableRoomsFirst) {
  // A short lobby interval keeps the wait for a fresh list brief, and four places for eight rooms
  // force the server to choose.
  ServerProcess server({"--lobby-interval-ms", "20", "--lobby-max-rooms", "4"});
  ASSERT_TRUE(server.started());
  RoomsOf rooms;
  // Two places a room: the owner takes one, so a single guest fills it.
  rooms.make(server.port(), 8, 2, {});
  // R0 to R3 fill up.
  std::vector<std::unique_ptr<RawClient>> guests;
  for (int i = 0; i < 4; i++) {
    guests.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(guests.back()->connect(server.port()) && guests.back()->hello("g"));
    ASSERT_TRUE(guests.back()->join("R" + std::to_string(i)).has_value());
  }
  RawClient lobby;
  ASSERT_TRUE(lobby.connect(server.port()) && lobby.hello("l") && lobby.send(JoinLobby{}));
  auto list = list_of(lobby, 8);
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> names;
  for (auto& r : list->rooms) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"R4", "R5", "R6", "R7"}));
  // Eight owners, four guests and the lobby client itself make 13; players outside any room count
  // too.
  EXPECT_EQ(list->player_count, 13);
}

TEST(RoomsServer, ALobbyOfRoomsWithLargeListedPropertiesStaysBoundedAndKeepsItsMembers) {
  // All 300 owners come from the loopback address, so the limit per address is switched off with
  // 0.
  ServerProcess server({"--lobby-interval-ms", "20", "--max-connections-per-address", "0"});
  ASSERT_TRUE(server.started());
  Properties listed;
  // 16 values of 256 bytes make 4096 bytes a room before keys and names, so a list of 32 KiB has
  // space for at most seven such rooms listed whole. room_count must say 300 all the same, which
  // is what list_of waits for.
  for (int i = 0; i < 16; i++) listed["p" + std::to_string(i)] = std::string(256, 'a' + i);
  RoomsOf rooms;
  rooms.make(server.port(), 300, 8, listed);  // about 1.4 MB if listed whole
  RawClient lobby;
  ASSERT_TRUE(lobby.connect(server.port()) && lobby.hello("l") && lobby.send(JoinLobby{}));
  auto list = list_of(lobby, 300);
  ASSERT_TRUE(list.has_value());
  EXPECT_FALSE(list->rooms.empty());
  EXPECT_LE(encode(ServerMessage{*list}).size(), 32u * 1024);
  EXPECT_EQ(list->rooms[0].name, "R0");
  // Still a lobby member: a new room shows up in the next list.
  rooms.make(server.port(), 301, 8, {});
  EXPECT_TRUE(list_of(lobby, 301).has_value());
}

TEST(RoomsServer, RefusesTextThatIsNotUtf8OrHoldsControlCharacters) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  // Built from a count and a character, as a string made from a literal of NULs would be empty.
  const std::string nuls(64, '\0');  // a room name of 64 NUL bytes was once accepted
  for (std::string bad :
       {nuls, std::string("\xff\xfe"), std::string("Tab\there"), std::string("\xc0\xaf"),
        std::string("\xed\xa0\x80"), std::string("\xc2\x85")}) {
    RawClient c;
    ASSERT_TRUE(c.connect(server.port()));
    // A bad player name ends the connection, unlike the bad room texts further down, which are
    // merely refused. The cut to 16 bytes affects only the run of NULs; the other samples are
    // shorter.
    ASSERT_TRUE(c.send(Hello{"poker", "1.0", bad.substr(0, 16)}));
    ASSERT_TRUE(c.wait_closed());
    ASSERT_EQ(c.closing_reasons().size(), 1u);
    EXPECT_EQ(c.closing_reasons()[0], "player name not plain UTF-8 text");

    RawClient p;
    // Letters and symbols outside ASCII are welcome in a name, so the rule is about well-formed
    // text and not about plain ASCII.
    ASSERT_TRUE(p.connect(server.port()) && p.hello("Zoë ♠"));
    // Each request has exactly one bad part: the room's name, a property's key, a property's
    // value, the name to join. The rest of it is in order, so the refusal can only come from that
    // part. All four go over one connection, which has to survive every refusal.
    std::vector<ClientMessage> asks;
    CreateRoom named;
    named.name = bad;
    asks.push_back(named);
    CreateRoom key;
    key.name = "Fine";
    key.props[bad.substr(0, 16)] = int32_t{1};
    asks.push_back(key);
    CreateRoom value;
    value.name = "Fine";
    value.props["type"] = bad;
    asks.push_back(value);
    asks.push_back(JoinRoom{bad});
    for (auto& ask : asks) {
      ASSERT_TRUE(p.send(ask));
      auto refused = p.wait_for<Refused>();
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->code, static_cast<int32_t>(RefusalCode::bad_text));
      EXPECT_EQ(refused->text, refusal_text(RefusalCode::bad_text));
    }
  }
  // Text that is UTF-8 goes through; a call whose text argument is not, does not.
  Game game;
  game.open(server.port());
  // This call is dropped without ending the connection. The next one is the first RpcEvent that
  // the second player sees.
  ASSERT_TRUE(game.first.send(Rpc{RpcMode::all, 0, {Call{1, "Say", {std::string("\xff")}}}}));
  ASSERT_TRUE(game.first.send(Rpc{RpcMode::all, 0, {Call{1, "Say", {std::string("♥ A")}}}}));
  auto said = game.second.wait_for<RpcEvent>();
  ASSERT_TRUE(said.has_value());
  EXPECT_EQ(said->calls[0].args, (Values{std::string("♥ A")}));
}

// Processor time used by a process, user and system together, from Linux's /proc. The command name
// stands in parentheses and may hold spaces, so the fields are counted from behind the last ')',
// where field 3 begins. Fields 14 and 15 are the two times in clock ticks: with 100 ticks a
// second, 40 and 10 give 0.5 seconds.
double cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; i++)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The search goes on one character behind each hit, so overlapping occurrences count separately:
// "aa" is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(RoomsServer, PausesAcceptingWhileOutOfDescriptorsAndServesAgainAfterwards) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime probes memory through a pipe (UBSan's vptr check);
  // in a server out of descriptors that fails and is reported as a bad object.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  // The limit on descriptors is set through the prlimit tool, so without it there is nothing to
  // test.
  if (std::system("prlimit --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit";
  // prlimit sets the limit and then becomes the server by exec, so server.pid() is the server's
  // own and its processor time can be read below.
  ServerProcess server({"--max-connections-per-address", "0"}, {"prlimit", "--nofile=48:48"});
  ASSERT_TRUE(server.started());
  // Far more connections than descriptors; the kernel completes them all.
  boost::asio::io_context ioc;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> held;
  const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"),
                                          server.port());
  for (int i = 0; i < 80; i++) {
    held.push_back(std::make_unique<boost::asio::ip::tcp::socket>(ioc));
    boost::system::error_code ec;
    held.back()->connect(ep, ec);
    ASSERT_FALSE(ec) << i;
  }
  ASSERT_TRUE(server.wait_for_log("accept failed"));
  // A loop that retried accept without a pause would use up most of the second slept here. The 0.3
  // seconds allowed leave space for ordinary work on a slow machine.
  const double cpu_before = cpu_seconds_of(server.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_seconds_of(server.pid()) - cpu_before, 0.3);  // no spinning
  // A log line for every retry would show up here; at most one is accepted in this stretch.
  EXPECT_LE(count_of(server.log(), "accept failed"), 1u) << server.log().substr(0, 2000);

  // Once descriptors are free again, a new player gets in.
  held.clear();
  // The server frees its descriptors only as it notices the closed sockets, and must then take up
  // accepting again by itself. hello succeeds only if the server really serves the connection;
  // connect alone would succeed in the kernel's queue.
  RawClient late;
  ASSERT_TRUE(late.connect(server.port()));
  EXPECT_TRUE(late.hello("late"));
}

TEST(RoomsServer, RefusesConnectionsOverThePerAddressLimitAndLogsThemSparingly) {
  ServerProcess server({"--max-connections-per-address", "3"});
  ASSERT_TRUE(server.started());
  std::vector<std::unique_ptr<RawClient>> ok;
  for (int i = 0; i < 3; i++) {
    ok.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(ok.back()->connect(server.port()) && ok.back()->hello("ok"));
  }
  for (int i = 0; i < 20; i++) {
    // Where the refusal shows is left open: either connecting fails or the Hello gets no answer.
    // The client is gone at the end of each round.
    RawClient over;
    EXPECT_FALSE(over.connect(server.port()) && over.hello("over")) << i;
  }
  EXPECT_TRUE(server.wait_for_log("refused connection from 127.0.0.1:"));
  // Twenty refusals, but one line giving the reason.
  EXPECT_EQ(count_of(server.log(), "3 connections from this address (the limit)"), 1u);
  // A place freed is a place taken.
  ok.pop_back();
  // The place becomes free when the server notices the closed connection, not at the moment
  // pop_back returns. So admission is tried up to 100 times with 20 ms between, about two seconds
  // plus the time of the tries.
  bool admitted = false;
  for (int tries = 0; tries < 100 && !admitted; tries++) {
    RawClient again;
    admitted = again.connect(server.port()) && again.hello("again");
    if (!admitted) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(admitted);
}

// A peer that says Hello and then stays silent, answering no ping: it speaks
// WebSocket on a bare socket so that nothing answers for it.
TEST(RoomsServer, PingsASilentPeerAtHalfTheIdleTimeoutAndDropsItAtTheWhole) {
  // With a timeout of 2 seconds the ping is due after 1 second and the drop after 2.
  ServerProcess server({"--idle-timeout", "2"});
  ASSERT_TRUE(server.started());
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket sock(ioc);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  boost::asio::write(sock, boost::asio::buffer(upgrade));
  std::string got;
  // Read byte by byte so that nothing behind the blank line is taken: the bytes after it belong to
  // the first WebSocket frame and are parsed below.
  while (got.find("\r\n\r\n") == std::string::npos) {
    char ch;
    boost::asio::read(sock, boost::asio::buffer(&ch, 1));
    got.push_back(ch);
  }
  ASSERT_NE(got.find(" 101 "), std::string::npos) << got;
  // One masked binary frame (a zero mask) with Hello; the answer is read before the clock starts.
  const std::string hello = encode(ClientMessage{Hello{"poker", "1.0", "Quiet"}});
  // 0x82 marks a final binary frame. In the second byte 0x80 says the payload is masked, as a
  // client's must be, and the low seven bits are its length, which works for payloads up to 125
  // bytes. Masking is an XOR, so four zero bytes leave hello as it is.
  std::string frame = {char(0x82), char(0x80 | hello.size()), 0, 0, 0, 0};
  boost::asio::write(sock, boost::asio::buffer(frame + hello));
  char head[2];
  boost::asio::read(sock, boost::asio::buffer(head, 2));
  // A server's frames are not masked, so the second byte is the plain length as long as the
  // welcome stays under 126 bytes.
  std::vector<char> welcome(static_cast<size_t>(head[1]));
  boost::asio::read(sock, boost::asio::buffer(welcome));
  // The server's idle time began with the Hello, slightly before this moment. That is why the
  // lower bounds below are 0.9 and 1.9 rather than 1 and 2.
  const auto start = std::chrono::steady_clock::now();

  auto seconds_since_start = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Negative means it did not happen, and fails the lower bounds below.
  double pinged_at = -1, dropped_at = -1;
  // Reads frame after frame without answering. The low four bits of the first byte are the opcode:
  // 0x9 is a ping, of which the first is timed, and 0x8 is a close. A close frame and a broken
  // connection both count as the drop, whichever comes first.
  for (;;) {
    boost::system::error_code ec;
    boost::asio::read(sock, boost::asio::buffer(head, 2), ec);
    if (ec) {
      dropped_at = seconds_since_start();
      break;
    }
    std::vector<char> payload(static_cast<size_t>(head[1] & 0x7F));
    boost::asio::read(sock, boost::asio::buffer(payload), ec);
    if ((head[0] & 0x0F) == 0x9 && pinged_at < 0) pinged_at = seconds_since_start();
    if ((head[0] & 0x0F) == 0x8) {
      dropped_at = seconds_since_start();
      break;
    }
  }
  EXPECT_GT(pinged_at, 0.9);
  EXPECT_LT(pinged_at, 1.5);
  EXPECT_GT(dropped_at, 1.9);
  EXPECT_LT(dropped_at, 2.5);
  EXPECT_TRUE(server.wait_for_log("idle timeout"));
}

TEST(RoomsServer, ListensOnAHostNameAndLogsOneLinePerEvent) {
  // Port 0 lets the system pick a free port; server.port() gives the one chosen.
  ServerProcess server({"--listen", "localhost:0"});
  ASSERT_TRUE(server.started());
  {
    // Both clients live only in this block. Their destruction closes the connections, which
    // produces the last log lines waited for below.
    RawClient ann, bob;
    ASSERT_TRUE(ann.connect(server.port()) && ann.hello("Ann"));
    ASSERT_TRUE(ann.create("Logged").has_value());
    ASSERT_TRUE(bob.connect(server.port()) && bob.hello("Bob"));
    ASSERT_TRUE(bob.join("Logged").has_value());
    ASSERT_TRUE(ann.send(LeaveRoom{}));
    // Bob stays until he hears of the new master. Left any earlier, the room could empty before
    // the switch is logged.
    ASSERT_TRUE(bob.wait_for<MasterChanged>().has_value());
  }
  ASSERT_TRUE(server.wait_for_log("room 'Logged' closed (empty)"));
  ASSERT_TRUE(server.wait_for_log("connection 1 gone"));
  // Copied only after the two waits, since the lines about the end of the connections are written
  // some time after the clients are gone.
  const std::string log = server.log();
  for (const char* line :
       {"connection 1 opened from 127.0.0.1:", "connection 1 hello: poker 1.0",
        "room 'Logged' created by connection 1", "connection 2 joined room 'Logged' as player 2",
        "connection 1 left room 'Logged' as player 1",
        "room 'Logged': player 2 is the master client now",
        "connection 2 left room 'Logged' as player 2"})
    EXPECT_EQ(count_of(log, line), 1u) << line << "\n" << log;
  // The bracket that ends the log line's prefix is part of the search, so lines that merely
  // mention the connection, such as "created by connection 1", are not counted.
  EXPECT_EQ(count_of(log, "] connection 1 "), 4u) << log;  // opened, hello, left, gone
}

TEST(RoomsServer, AnswersRefusedCreationsDestructionsStreamsCallsAndSceneLoads) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  Game game;
  game.open(server.port());
  // Player 1's object must exist and be known to the second player before the cases refer to it.
  ASSERT_TRUE(game.first.send(Instantiate{10001, "Seat", 0, 0, 0}));
  ASSERT_TRUE(game.second.wait_for<Instantiated>().has_value());
  struct Case {
    ClientMessage ask;
    RefusedRequest request;
    RefusalCode code;
  };
  // All requests come from player 2, who is not the master. Id 10001 belongs to player 1's object
  // and 10002 lies in the same range, while 20001 and 20009 are in player 2's own. So destroying
  // 10001 is not permitted, but destroying 20009 is a bad request, as no such object was made.
  // Player 7 does not exist, and the name of 100 characters and the 65 calls are over their
  // limits.
  const std::vector<Case> cases = {
      {Instantiate{10002, "Seat", 0, 0, 0}, RefusedRequest::instantiate,
       RefusalCode::not_permitted},
      {Instantiate{20001, std::string(100, 's'), 0, 0, 0}, RefusedRequest::instantiate,
       RefusalCode::over_limit},
      {Destroy{10001}, RefusedRequest::destroy, RefusalCode::not_permitted},
      {Destroy{20009}, RefusedRequest::destroy, RefusalCode::bad_request},
      {StreamWrite{{{10001, {int32_t{1}}}}}, RefusedRequest::stream, RefusalCode::not_permitted},
      {Rpc{RpcMode::to_player, 7, {Call{1, "X", {}}}}, RefusedRequest::rpc,
       RefusalCode::bad_request},
      {Rpc{RpcMode::all, 0, std::vector<Call>(65, Call{1, "X", {}})}, RefusedRequest::rpc,
       RefusalCode::over_limit},
      {LoadScene{"Table"}, RefusedRequest::load_scene, RefusalCode::not_permitted},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(game.second.send(c.ask));
    auto refused = game.second.wait_for<Refused>();
    // The loop sends the next request only after the refusal of the last, so each answer is
    // matched to its own case.
    ASSERT_TRUE(refused.has_value()) << refused_request_name(c.request);
    EXPECT_EQ(refused->request, c.request);
    EXPECT_EQ(refused->code, static_cast<int32_t>(c.code)) << refused_request_name(c.request);
    EXPECT_EQ(refused->text, refusal_text(c.code));
  }
  // None of it reached the first player: the next thing it gets is this call.
  ASSERT_TRUE(game.second.send(Rpc{RpcMode::all, 0, {Call{1, "After", {}}}}));
  // next() and not wait_for, which could pass over a message of another type.
  auto next = game.first.next();
  ASSERT_TRUE(next.has_value());
  ASSERT_TRUE(std::holds_alternative<RpcEvent>(*next));
  EXPECT_EQ(std::get<RpcEvent>(*next).calls[0].method, "After");
}

// Rooms of three shards, each with players that came from the others.
TEST(RoomsServer, RoomsSpreadOverThreadsStayOneServiceForTheirPlayers) {
  ServerProcess server({"--threads", "3", "--lobby-interval-ms", "20"});
  ASSERT_TRUE(server.started());
  // Indexed by room and then by order of entry: in each room client 0 is the creator and player 1,
  // and client 3 is player 4.
  std::vector<std::vector<std::unique_ptr<RawClient>>> rooms(3);
  for (int r = 0; r < 3; r++) {
    for (int k = 0; k < 4; k++) {
      auto c = std::make_unique<RawClient>();
      ASSERT_TRUE(c->connect(server.port()) && c->hello("p"));
      const std::string name = "R" + std::to_string(r);
      if (k == 0) {
        ASSERT_TRUE(c->create(name).has_value());
      } else if (k < 3) {
        ASSERT_TRUE(c->join(name).has_value());
      } else {
        // A call right behind the join, in the same frame: it follows the player to the room.
        std::string frame = encode(ClientMessage{JoinRoom{name}});
        // Appended to the frame that already holds the join. The player may have to move to the
        // room's shard between the two messages, and the call must not be handled or lost on the
        // old one.
        encode(ClientMessage{Rpc{RpcMode::via_room, 0, {Call{1, "Hi", {}}}}}, frame);
        ASSERT_TRUE(c->send_frame(frame));
        auto joined = c->wait_for<Joined>();
        ASSERT_TRUE(joined.has_value());
        EXPECT_EQ(joined->players.size(), 4u);
      }
      rooms[r].push_back(std::move(c));
    }
  }
  for (auto& room : rooms)
    for (auto& c : room) {
      // The sender is among the four who receive the call, because via_room includes it.
      auto hi = c->wait_for<RpcEvent>();
      ASSERT_TRUE(hi.has_value());
      EXPECT_EQ(hi->sender, 4);
      EXPECT_EQ(hi->calls[0].method, "Hi");
    }
  std::set<std::string> shards;
  for (int r = 0; r < 3; r++) {
    const std::string log = server.log();
    auto at = log.find("room 'R" + std::to_string(r) + "' created by connection");
    ASSERT_NE(at, std::string::npos);
    // The piece cut out is " on shard " with its ten characters, the digit and one character more.
    // Two pieces are equal exactly when the shards are, as long as the numbers have one digit.
    shards.insert(log.substr(log.find(" on shard ", at), 12));
  }
  EXPECT_EQ(shards.size(), 3u);  // one room on each

  RawClient lobby;
  ASSERT_TRUE(lobby.connect(server.port()) && lobby.hello("l") && lobby.send(JoinLobby{}));
  auto list = list_of(lobby, 3);
  ASSERT_TRUE(list.has_value());
  // Three rooms of four players and the lobby client.
  EXPECT_EQ(list->player_count, 13);
  for (auto& e : list->rooms) EXPECT_EQ(e.players, 4) << e.name;

  // A player of R0 goes to R1: from one shard to another, in the middle of play.
  RawClient& mover = *rooms[0][1];
  // The answer to the leave is awaited before the join, so that the move starts from outside any
  // room.
  ASSERT_TRUE(mover.send(LeaveRoom{}));
  ASSERT_TRUE(mover.wait_for<LeftRoom>().has_value());
  auto joined = mover.join("R1");
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->players.size(), 5u);
  ASSERT_TRUE(mover.send(Rpc{RpcMode::via_room, 0, {Call{1, "Moved", {}}}}));
  // The four who were in R1 before receive the call; the mover's own copy is checked after the
  // loop.
  for (auto& c : rooms[1]) {
    auto m = c->wait_for<RpcEvent>();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->calls[0].method, "Moved");
  }
  auto back = mover.wait_for<RpcEvent>();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->calls[0].method, "Moved");
  // R0 plays on with the three left.
  ASSERT_TRUE(rooms[0][0]->send(Rpc{RpcMode::via_room, 0, {Call{1, "Still", {}}}}));
  // Index 1 is the player who moved to R1.
  for (int k : {0, 2, 3}) {
    auto m = rooms[0][k]->wait_for<RpcEvent>();
    ASSERT_TRUE(m.has_value()) << k;
    EXPECT_EQ(m->calls[0].method, "Still");
  }
  // The lobby's counts follow.
  while (auto l = lobby.wait_for<RoomList>()) {
    // Earlier lists may still show the old counts, so lists are read until R0 has 3 players and R1
    // has 5. If that list does not come, the read that times out ends the client and the check
    // below fails.
    if (l->rooms.size() == 3 && l->rooms[0].players == 3 && l->rooms[1].players == 5) break;
  }
  EXPECT_FALSE(lobby.closed());
}

// A room whose members flood it keeps its own event loop busy, while a room on
// the other loop answers as quickly as ever. On one shared loop the quiet
// room's calls would wait behind the flood.
TEST(RoomsServer, ABusyRoomDoesNotDelayTheRoomsOfAnotherThread) {
  // A message rate of 0 means no limit, and a queue of 1 GiB keeps the members who do not read
  // from being dropped, which would lighten the load.
  ServerProcess server(
      {"--threads", "2", "--max-msg-rate", "0", "--max-queue-bytes", "1073741824"});
  ASSERT_TRUE(server.started());
  RawClient flooder, quiet;
  ASSERT_TRUE(flooder.connect(server.port()) && flooder.hello("F"));
  ASSERT_TRUE(quiet.connect(server.port()) && quiet.hello("Q"));
  ASSERT_TRUE(flooder.create("Busy").has_value());
  ASSERT_TRUE(quiet.create("Quiet").has_value());
  // Members that read nothing: the flood's deliveries pile up in their queues.
  std::vector<std::unique_ptr<RawClient>> crowd(3);
  for (auto& c : crowd) {
    c = std::make_unique<RawClient>();
    ASSERT_TRUE(c->connect(server.port()) && c->hello("C") && c->join("Busy").has_value());
  }
  const std::string log = server.log();
  auto shard_of = [&](const std::string& room) {
    auto at = log.find("room '" + room + "' created by connection");
    if (at != std::string::npos) at = log.find(" on shard ", at);
    return at == std::string::npos ? std::string() : log.substr(at, 12);
  };
  // With both rooms on one shard the measurement would mean nothing. A room not found in the log
  // gives an empty string, so two of those are equal and fail here as well.
  ASSERT_NE(shard_of("Busy"), shard_of("Quiet"));

  // Small calls to the others, many to a frame; then a call the room refuses,
  // whose answer says the server has handled the whole flood.
  std::string frame;
  // 3000 calls a frame and 60 frames make 180000 calls; with three other members in the room that
  // is 540000 deliveries.
  for (int i = 0; i < 3000; i++)
    encode(ClientMessage{Rpc{RpcMode::all, 0, {Call{1, "F", {}}}}}, frame);
  const auto start = std::chrono::steady_clock::now();
  // Shared by the two threads, hence atomic. flood_time is a plain value and may be read only
  // after the join.
  std::atomic<bool> flood_handled{false};
  std::chrono::steady_clock::duration flood_time{};
  std::thread flood([&] {
    bool sent = true;
    for (int i = 0; i < 60 && sent; i++) sent = flooder.send_frame(frame);
    // There is no player 99, so this call is answered with Refused, and only after everything sent
    // before it has been handled.
    sent = sent && flooder.send(Rpc{RpcMode::to_player, 99, {Call{1, "End", {}}}});
    if (sent && flooder.wait_for<Refused>(60s))
      flood_time = std::chrono::steady_clock::now() - start;
    // Set also when sending failed or no answer came, or the loop below would go on for as long as
    // the quiet room answers.
    flood_handled = true;
  });
  std::chrono::steady_clock::duration slowest{};
  int trips = 0;
  bool answered = true;
  // Each round is one call that returns to its sender through the quiet room. The slowest round
  // counts, as a single long stall is what a shared loop would cause.
  while (!flood_handled && answered) {
    const auto sent = std::chrono::steady_clock::now();
    answered = quiet.send(Rpc{RpcMode::via_room, 0, {Call{1, "Ping", {}}}}) &&
               quiet.wait_for<RpcEvent>(60s).has_value();
    slowest = std::max(slowest, std::chrono::steady_clock::now() - sent);
    trips++;
  }
  flood.join();
  ASSERT_TRUE(answered) << "the quiet room stopped answering";
  // flood_time stays zero unless the refusal arrived. The comparison that follows is relative, to
  // suit machines of any speed: a flood of 800 ms allows no call of 200 ms or more.
  ASSERT_GT(flood_time.count(), 0) << "the flood was not handled";
  using ms = std::chrono::duration<double, std::milli>;
  // The quiet room was never held up for a good part of the flood.
  EXPECT_LT(slowest * 4, flood_time)
      << "slowest call " << ms(slowest).count() << " ms of a " << ms(flood_time).count()
      << " ms flood, " << trips << " calls";
  EXPECT_FALSE(quiet.closed());
}

TEST(RoomsServer, DropsAClientThatStopsReadingAndKeepsItsRoomGoing) {
  ServerProcess server({"--max-msg-rate", "0", "--max-queue-bytes", "65536"});
  ASSERT_TRUE(server.started());
  RawClient sender, stalled, watcher;
  // Set before connecting, because the size of the receive window is settled when the connection
  // is made. A small buffer fills soon, and the rest piles up in the server's queue.
  stalled.set_receive_buffer(4096);
  ASSERT_TRUE(sender.connect(server.port()) && sender.hello("S"));
  ASSERT_TRUE(sender.create("Busy").has_value());
  ASSERT_TRUE(watcher.connect(server.port()) && watcher.hello("W"));
  ASSERT_TRUE(watcher.join("Busy").has_value());
  ASSERT_TRUE(stalled.connect(server.port()) && stalled.hello("Z"));
  ASSERT_TRUE(stalled.join("Busy").has_value());

  // The watcher keeps reading on a thread of its own while the sender pushes
  // far more than the kernel buffers hold; the stalled client reads nothing.
  std::atomic<int> watcher_calls{0};
  std::atomic<bool> stalled_left{false};
  std::thread watch([&] {
    // A limit for the whole run, of which remaining() passes on what is left, so that a failure to
    // drop the client ends the test instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!stalled_left && std::chrono::steady_clock::now() < deadline) {
      auto m = watcher.next(RawClient::remaining(deadline));
      if (!m) break;
      if (std::holds_alternative<RpcEvent>(*m)) watcher_calls++;
      // Number 3 is the stalled client, the third to enter the room. Its departure tells both
      // threads to stop.
      if (auto* l = std::get_if<PlayerLeft>(&*m); l && l->number == 3) stalled_left = true;
    }
  });
  // The sender keeps at most two calls ahead of the watcher, so that only the
  // client that does not read falls behind by more than the queue limit.
  const Values blob(7, std::string(4000, 'x'));  // 28 KB a call, each text within the limit
  int sent = 0;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  for (; sent < 400 && !stalled_left; sent++) {
    // Before call number sent goes out, the watcher has received at least sent - 1, so at most two
    // calls are under way to it. Those are 56000 bytes of text, below the limit of 65536 that the
    // stalled client is to exceed.
    while (watcher_calls < sent - 1 && !stalled_left && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    ASSERT_TRUE(sender.send(Rpc{RpcMode::all, 0, {Call{1, "Blob", blob}}}));
  }
  // From here on the watcher is used by this thread alone, as the reads below require.
  watch.join();
  EXPECT_TRUE(stalled_left);
  EXPECT_TRUE(server.wait_for_log("closed: outgoing queue over 65536 bytes (client not reading)"));
  EXPECT_GT(watcher_calls.load(), 0);
  // The watcher missed nothing the sender sent before the drop was noticed.
  ASSERT_TRUE(sender.send(Rpc{RpcMode::all, 0, {Call{1, "After", {}}}}));
  // Continues the count from where the thread stopped. The calls still on their way are followed
  // by "After", so a complete delivery gives the sent calls plus that one.
  int total = watcher_calls.load();
  while (auto ev = watcher.wait_for<RpcEvent>()) {
    total++;
    if (ev->calls[0].method == "After") break;
  }
  EXPECT_EQ(total, sent + 1);
}

TEST(RoomsServer, DropsAClientThatPingsWithoutReadingOnceItsPongsFillTheQueue) {
  ServerProcess server({"--max-msg-rate", "0", "--max-queue-bytes", "65536"});
  ASSERT_TRUE(server.started());
  RawClient pinger;
  pinger.set_receive_buffer(4096);
  ASSERT_TRUE(pinger.connect(server.port()) && pinger.hello("P"));
  // 125-byte pings, each answered by a 127-byte pong that the client never
  // reads: more than the kernel's socket buffers hold (4 MiB by default).
  const std::string payload(125, 'p');
  // 200000 pongs of 127 bytes are about 25 MB, far beyond the socket buffers and the queue of
  // 65536 bytes together. The loop ends sooner once the server has closed the connection and
  // ping() fails.
  for (int i = 0; i < 200000 && pinger.ping(payload); i++) {
  }
  EXPECT_TRUE(server.wait_for_log("closed: outgoing queue over 65536 bytes (client not reading)"))
      << server.log();
}

TEST(RoomsServer, PutsAFragmentedMessageTogetherAndAnswersPingsOnTheWay) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  RawClient c;
  ASSERT_TRUE(c.connect(server.port()));
  // WebSocket allows control frames between the fragments of a message. The server must answer
  // such pings at once and still put the Hello together, or no Welcome would come.
  ASSERT_TRUE(c.send_in_pieces(encode(ClientMessage{Hello{"poker", "1.0", "Pieces"}}), 4));
  EXPECT_TRUE(c.wait_for<Welcome>().has_value());
  EXPECT_GE(c.pongs(), 2);
}

// A plain GET on the server's port.
boost::beast::http::response<boost::beast::http::string_body> http_get(uint16_t port,
                                                                       const std::string& target) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  // Everything here blocks until done. The calls are made without an error code, so a failure to
  // connect or read throws and fails the test that asked.
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res);
  return res;
}

// A counter of GET /stats.
long stat_of(const ServerProcess& server, const std::string& name) {
  // The line break before the name and the space behind it make the match exact: "sends" is not
  // found inside "ring_sends". The first line of the body has no break before it and cannot be
  // read this way. In "\nsends 42\n" the number starts at at + 5 + 2, and atol stops at the line's
  // end. A counter that is not there gives -1.
  const std::string body = http_get(server.port(), "/stats").body();
  const auto at = body.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::atol(body.c_str() + at + name.size() + 2);
}

long sends_of(const ServerProcess& server) {
  return stat_of(server, "sends");
}

TEST(RoomsServer, AnswersTheHealthCheckAndTheCountersOnTheWebSocketPort) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  for (auto [target, status, body] :
       {std::tuple{"/health", 200, "ok\n"}, std::tuple{"/other", 404, "not found\n"},
        std::tuple{"/stats", 200, ""}}) {
    auto res = http_get(server.port(), target);
    // rfind with position 0 tests whether the body starts with the text. The counters vary, so for
    // /stats only the first two lines are compared: a plain HTTP request is not counted as an open
    // connection.
    EXPECT_EQ(res.result_int(), static_cast<unsigned>(status)) << target;
    if (std::string(target) == "/stats")
      EXPECT_EQ(res.body().rfind("connections 0\nshards 1\n", 0), 0u) << res.body();
    else
      EXPECT_EQ(res.body(), body) << target;
  }
}

// Calls that reach a player a few milliseconds apart share its writes when
// the server holds each connection's first queued message for a while (always,
// or while the shard is busy); without that window each goes out alone.
TEST(RoomsServer, ASendWindowPutsABurstToOnePlayerIntoFewerWrites) {
  constexpr int kCalls = 10;
  // The first setup has no window and is the baseline the others are measured against, so it must
  // stay first. A busy threshold of 0 percent in the last makes the busy window apply without any
  // load. SCOPED_TRACE below reads four arguments of each.
  const std::vector<std::vector<std::string>> setups = {
      {"--send-window-ms", "0", "--busy-send-window-ms", "0"},
      {"--send-window-ms", "100", "--busy-send-window-ms", "0"},
      {"--busy-send-window-ms", "100", "--busy-percent", "0"},
  };
  std::vector<long> writes;
  for (const auto& args : setups) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2] + " " + args[3]);
    ServerProcess server(args);
    ASSERT_TRUE(server.started());
    RawClient sender, receiver;
    ASSERT_TRUE(sender.connect(server.port()) && sender.hello("S") && sender.create("Burst"));
    ASSERT_TRUE(receiver.connect(server.port()) && receiver.hello("R") && receiver.join("Burst"));
    ASSERT_TRUE(sender.wait_for<PlayerJoined>().has_value());
    // Taken once the receiver's arrival is known to the sender, so that the writes of the
    // handshakes and the join are left out of the difference.
    const long before = sends_of(server);
    for (int i = 0; i < kCalls; i++) {
      ASSERT_TRUE(sender.send(Rpc{RpcMode::all, 0, {Call{1, "N" + std::to_string(i), {}}}}));
      // Ten calls 5 ms apart take about 50 ms, which fits into the window of 100 ms.
      std::this_thread::sleep_for(5ms);
    }
    for (int i = 0; i < kCalls; i++) {
      auto got = receiver.wait_for<RpcEvent>();
      ASSERT_TRUE(got.has_value()) << "call " << i;
      EXPECT_EQ(got->calls.at(0).method, "N" + std::to_string(i));
    }
    writes.push_back(sends_of(server) - before);
  }
  // Less than half the writes is enough: if the baseline made 10, a window may need 4 but not 5.
  // Fewer is likely, but timing on a loaded machine may split the burst.
  for (size_t i = 1; i < writes.size(); i++) {
    EXPECT_GE(writes[i], 1);
    EXPECT_LT(writes[i] * 2, writes[0])
        << writes[i] << " writes with window " << i << ", " << writes[0] << " without";
  }
}

// Batched sends (one system call for many connections) and single ones
// deliver the same streams: a reader that falls behind gets every message, in
// order and whole, after the writes to it met a full socket and went on in
// pieces.
TEST(RoomsServer, EverySendPathDeliversWholeStreamsInOrderToSlowAndQuickReaders) {
  constexpr int kCalls = 200;
  const std::string filler(4000, 'x');  // 200 of them fill an unread loopback socket
  for (bool ring : {true, false}) {
    SCOPED_TRACE(ring ? "send ring" : "one call per send");
    std::vector<std::string> args = {"--threads", "2", "--max-msg-rate", "0"};
    if (!ring) args.push_back("--no-send-ring");
    ServerProcess server(args);
    ASSERT_TRUE(server.started());
    RawClient sender, quick, slow;
    ASSERT_TRUE(sender.connect(server.port()) && sender.hello("S") && sender.create("Paths"));
    ASSERT_TRUE(quick.connect(server.port()) && quick.hello("Q") && quick.join("Paths"));
    ASSERT_TRUE(slow.connect(server.port()) && slow.hello("L") && slow.join("Paths"));
    ASSERT_TRUE(sender.wait_for<PlayerJoined>().has_value());
    // Both readers are left alone until all 200 calls are sent, 800000 bytes of text for each of
    // them.
    for (int i = 0; i < kCalls; i++)
      ASSERT_TRUE(sender.send(Rpc{RpcMode::all, 0, {Call{1, "N" + std::to_string(i), {filler}}}}));
    for (int i = 0; i < kCalls; i++) {
      auto got = quick.wait_for<RpcEvent>();
      ASSERT_TRUE(got.has_value()) << "call " << i;
      ASSERT_EQ(got->calls.at(0).method, "N" + std::to_string(i));
    }
    // The slow reader reads only now: its socket filled meanwhile.
    for (int i = 0; i < kCalls; i++) {
      auto got = slow.wait_for<RpcEvent>();
      ASSERT_TRUE(got.has_value()) << "call " << i;
      ASSERT_EQ(got->calls.at(0).method, "N" + std::to_string(i));
      ASSERT_EQ(got->calls.at(0).args.size(), 1u);
    }
    // Shows that the path meant to be tested was the one used. Without the ring its counter stays
    // 0; with it the counter must have moved, except where the log says that io_uring is not
    // available.
    const long ring_sends = stat_of(server, "ring_sends");
    if (!ring) {
      EXPECT_EQ(ring_sends, 0);
    } else if (server.log().find("no io_uring here") == std::string::npos) {
      EXPECT_GT(ring_sends, 0) << server.log();
    }
  }
}

TEST(RoomsServer, StopsCleanlyOnSigtermAndTellsItsClients) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  GameClient ann(server.url(), "Ann");
  ASSERT_TRUE(ann.net->connect("1.0"));
  ASSERT_TRUE(
      pump_until({&ann}, [&] { return ann.net->state() == ClientState::connected_to_master; }));
  ASSERT_TRUE(ann.net->create_room("Table", {}));
  ASSERT_TRUE(pump_until({&ann}, [&] { return ann.net->in_room(); }));

  // Stopping runs on a second thread, because the client sees the end of its connection only while
  // this thread goes on pumping it. An exit status of 0 is part of the check.
  std::thread stopper([&] { EXPECT_EQ(server.terminate(), 0); });
  bool disconnected = pump_until({&ann}, [&] { return ann.saw(NetEventKind::disconnected); });
  stopper.join();
  EXPECT_TRUE(disconnected);
  // The reason the client got from the server stands in the event's text; a connection that merely
  // broke off would not carry these words.
  auto it = std::find_if(ann.events.begin(), ann.events.end(),
                         [](const NetEvent& e) { return e.kind == NetEventKind::disconnected; });
  ASSERT_NE(it, ann.events.end());
  EXPECT_EQ(it->text, "server stopping");
  EXPECT_NE(server.log().find("poker-rooms stopped"), std::string::npos);
}

TEST(RoomsServer, ServesTlsWithAConfiguredCertificate) {
  // The process id in the name keeps test runs at the same time apart.
  auto dir =
      std::filesystem::temp_directory_path() / ("poker-rooms-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -addext "
      "subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a test certificate";
  {
    // Two threads: the joiner's connection is served by one, its room by the other.
    ServerProcess server({"--tls-cert", cert, "--tls-key", key, "--threads", "2"});
    ASSERT_TRUE(server.started());
    const std::string url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/";

    WsTransportOptions trusted;
    // The certificate is self-signed, so it serves as its own authority.
    trusted.ca_file = cert;
    GameClient ann(url, "Ann", trusted);
    ASSERT_TRUE(ann.net->connect("1.0"));
    ASSERT_TRUE(
        pump_until({&ann}, [&] { return ann.net->state() == ClientState::connected_to_master; }));
    ASSERT_TRUE(ann.net->create_room("Secure Table", {}));
    EXPECT_TRUE(pump_until({&ann}, [&] { return ann.net->in_room(); }));
    GameClient cid(url, "Cid", trusted);
    ASSERT_TRUE(cid.net->connect("1.0"));
    ASSERT_TRUE(
        pump_until({&cid}, [&] { return cid.net->state() == ClientState::connected_to_master; }));
    ASSERT_TRUE(cid.net->join_room("Secure Table"));
    const std::vector<std::pair<PlayerNumber, std::string>> both{{1, "Ann"}, {2, "Cid"}};
    EXPECT_TRUE(
        pump_until({&ann, &cid}, [&] { return ann.roster() == both && cid.roster() == both; }));

    // Without the certificate among its trusted ones a client refuses the server.
    GameClient bob(url, "Bob");
    // connect() returns true, as it only starts the attempt; the failure follows as an event while
    // the client is pumped.
    ASSERT_TRUE(bob.net->connect("1.0"));
    ASSERT_TRUE(pump_until({&bob}, [&] { return bob.saw(NetEventKind::connection_failed); }));
    EXPECT_NE(bob.events.back().text.find("TLS handshake"), std::string::npos)
        << bob.events.back().text;
  }
  // The block above has ended, and the server that was given these files with it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rooms
