/*
 * Drives RoomLogic from the outside: client messages go in through receive(), and the deliveries
 * are taken out, decoded with the codec and filed by connection, so that expectations are written
 * against what a client would read. The first fixture runs one logic that stands alone. The second
 * runs two over one directory and one load table, and plays the host's part of moving connections
 * between them. Deliveries stay queued until a fixture's collect() takes them, and lobby changes
 * also need flush_lobbies() first.
 */
#include "platform/net/room_logic.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/net/codec.h"

namespace platform::net {
namespace {

// Drives the logic directly and reads back what each connection was sent.
class RoomLogicTest : public ::testing::Test {
 protected:
  // All connections made here share one app id and version, so they meet in the same lobby and can
  // join one another's rooms.
  void hello(ConnId c, std::string name = "p") {
    logic.connect(c);
    logic.receive(c, Hello{"poker", "0.9", std::move(name)});
  }
  // Taking the deliveries empties the logic's queue, so repeated calls append to got without
  // duplicates. A close carries a reason and no message to decode; the Closing sent before it
  // lands in got like any other message.
  void collect() {
    for (auto& d : logic.take_deliveries()) {
      if (d.close)
        closed[d.to] = d.reason;
      else
        for (auto& m : decode_server_frame(d.out->bytes).messages) got[d.to].push_back(m);
    }
  }
  // Collects first, so it also sees what is still queued. The result covers everything since got
  // was last cleared, in order of arrival, which is why tests compare sizes before and after a
  // step.
  template <typename M>
  std::vector<M> of(ConnId c) {
    collect();
    std::vector<M> out;
    for (auto& m : got[c])
      if (auto* p = std::get_if<M>(&m)) out.push_back(*p);
    return out;
  }
  RoomLogic logic;
  std::map<ConnId, std::vector<ServerMessage>> got;
  std::map<ConnId, std::string> closed;
};

TEST_F(RoomLogicTest, MessagesOutOfPlaceCloseTheConnection) {
  struct Case {
    const char* what;
    std::vector<ClientMessage> msgs;
    const char* reason;
  };
  // In each case the last message is the offending one. The name of 33 bytes is one over the
  // default max_player_name of 32.
  const std::vector<Case> cases = {
      {"before Hello", {JoinLobby{}}, "message before Hello"},
      {"a second Hello", {Hello{"poker", "0.9", "a"}, Hello{"poker", "0.9", "a"}}, "second Hello"},
      {"a call outside a room",
       {Hello{"poker", "0.9", "a"}, Rpc{RpcMode::all, 0, {{1, "X", {}}}}},
       "room message outside a room"},
      {"a stream outside a room",
       {Hello{"poker", "0.9", "a"}, StreamWrite{}},
       "room message outside a room"},
      {"an overlong name", {Hello{"poker", "0.9", std::string(33, 'n')}}, "player name too long"},
  };
  ConnId id = 1;
  for (auto& c : cases) {
    logic.connect(id);
    for (auto& m : c.msgs) logic.receive(id, m);
    collect();
    // A connection that was not closed would read as an empty reason here and fail. The next check
    // wants Closing as the very last message, so nothing may follow it.
    EXPECT_EQ(closed[id], c.reason) << c.what;
    EXPECT_EQ(std::get<Closing>(got[id].back()).reason, c.reason) << c.what;
    ++id;
  }
  // No disconnect() was called: the logic itself must have dropped each connection when it ordered
  // the close.
  EXPECT_EQ(logic.connection_count(), 0u);
}

TEST_F(RoomLogicTest, MembershipChangesAndCallsShareOneRoomOrder) {
  hello(1, "a");
  hello(2, "b");
  hello(3, "c");
  logic.receive(1, CreateRoom{"T", 4, {}, {}, true, true});
  logic.receive(2, JoinRoom{"T"});
  logic.receive(2, Instantiate{20001, "Seat", 0, 0, 0});
  // Sent before player 3 joins. It must be missing from what player 3 sees, since a plain call is
  // not kept for late joiners, unlike the object created just above.
  logic.receive(1, Rpc{RpcMode::via_room, 0, {{1, "A", {}}}});
  logic.receive(3, JoinRoom{"T"});
  logic.receive(2, Rpc{RpcMode::all, 0, {{20001, "B", {}}}});
  logic.receive(1, LeaveRoom{});
  logic.receive(2, Rpc{RpcMode::via_room, 0, {{1, "C", {}}}});
  collect();
  // Player 3 sees: its join with the cached seat, then B, the master's leave, the switch, then C.
  std::vector<std::string> seen;
  // Flattens the messages into one list of strings, so a single comparison checks both content and
  // order across message types. Types without a branch below add nothing.
  for (auto& m : got[3]) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Joined>)
            seen.push_back("joined as " + std::to_string(x.self));
          if constexpr (std::is_same_v<T, Instantiated>)
            seen.push_back("object " + std::to_string(x.view));
          if constexpr (std::is_same_v<T, RpcEvent>)
            seen.push_back(x.calls[0].method + " from " + std::to_string(x.sender));
          if constexpr (std::is_same_v<T, PlayerLeft>)
            seen.push_back("left " + std::to_string(x.number));
          if constexpr (std::is_same_v<T, MasterChanged>)
            seen.push_back("master " + std::to_string(x.number));
        },
        m);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"joined as 3", "object 20001", "B from 2", "left 1",
                                            "master 2", "C from 2"}));
  // The call made after player 1 left must not reach it, so LeftRoom stays its last message.
  EXPECT_TRUE(std::holds_alternative<LeftRoom>(got[1].back()));
}

TEST_F(RoomLogicTest, OnlyOwnersAndTheMasterMayChangeWhatTheyOwn) {
  hello(1);
  hello(2);
  // Asking for 0 players means no limit of its own, so the room gets max_room_players, 16 by
  // default.
  logic.receive(1, CreateRoom{"T", 0, {}, {}, true, true});
  logic.receive(2, JoinRoom{"T"});
  logic.receive(1, Instantiate{10001, "Seat", 0, 0, 0});
  collect();
  // Drops the messages from joining and creating, so the exact comparisons below see just the
  // answers to the six requests.
  got.clear();
  logic.receive(2, Destroy{10001});                              // not its object
  logic.receive(2, StreamWrite{{{10001, {int32_t{5}}}}});        // not its object
  logic.receive(2, StreamWrite{{{1, {1.0f}}}});                  // a scene object, not the master
  logic.receive(2, LoadScene{"Table"});                          // not the master
  logic.receive(2, Instantiate{10002, "Seat", 0, 0, 0});         // an id of player 1's range
  logic.receive(2, Rpc{RpcMode::to_player, 9, {{1, "X", {}}}});  // no such player
  collect();
  // Nothing reaches the others; the sender hears why, request by request.
  EXPECT_TRUE(got[1].empty());
  // Builds the whole expected refusal, text included, because the comparison below is on complete
  // messages.
  auto R = [](RefusedRequest r, RefusalCode c) {
    return ServerMessage{Refused{r, static_cast<int32_t>(c), refusal_text(c)}};
  };
  EXPECT_EQ(got[2], (std::vector<ServerMessage>{
                        R(RefusedRequest::destroy, RefusalCode::not_permitted),
                        R(RefusedRequest::stream, RefusalCode::not_permitted),
                        R(RefusedRequest::stream, RefusalCode::not_permitted),
                        R(RefusedRequest::load_scene, RefusalCode::not_permitted),
                        R(RefusedRequest::instantiate, RefusalCode::not_permitted),
                        R(RefusedRequest::rpc, RefusalCode::bad_request),
                    }));
  got.clear();
  // The same from the owner and master goes through, and an unchanged stream is not repeated.
  logic.receive(1, StreamWrite{{{1, {1.0f}}, {10001, {int32_t{5}}}}});
  // Object 1 repeats 1.0 and is left out, while object 10001 goes from 5 to 6 and is sent. The
  // second event therefore has one entry where the first had two.
  logic.receive(1, StreamWrite{{{1, {1.0f}}, {10001, {int32_t{6}}}}});
  auto streams = of<StreamEvent>(2);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].entries.size(), 2u);
  ASSERT_EQ(streams[1].entries.size(), 1u);
  EXPECT_EQ(streams[1].entries[0].view, 10001);
}

TEST_F(RoomLogicTest, LobbyMembersGetTheListOnlyWhenItChanged) {
  hello(1);
  hello(2);
  logic.receive(1, JoinLobby{});
  logic.flush_lobbies();
  // Taken as a baseline, so the test does not depend on how many lists joining the lobby produces.
  const size_t after_join = of<RoomList>(1).size();
  logic.flush_lobbies();
  EXPECT_EQ(of<RoomList>(1).size(), after_join);
  // Of the two properties only "type" is named for the lobby, so "secret" must not show in the
  // list entry compared below.
  logic.receive(
      2, CreateRoom{
             "T", 4, {{"type", int32_t{300}}, {"secret", std::string("x")}}, {"type"}, true, true});
  logic.flush_lobbies();
  auto lists = of<RoomList>(1);
  ASSERT_EQ(lists.size(), after_join + 1);
  EXPECT_EQ(lists.back().rooms,
            (std::vector<RoomListEntry>{{"T", 1, 4, {{"type", int32_t{300}}}}}));
  EXPECT_TRUE(of<RoomList>(2).empty());  // in a room, not in the lobby
  // The player count takes in the lobby member as well as the one in the room. When the room's
  // sole member disconnects, the room goes too, leaving 0 rooms and 1 player.
  EXPECT_EQ(logic.players_of("poker", "0.9"), 2);
  EXPECT_EQ(logic.rooms_of("poker", "0.9"), 1);
  logic.disconnect(2);
  EXPECT_EQ(logic.rooms_of("poker", "0.9"), 0);
  EXPECT_EQ(logic.players_of("poker", "0.9"), 1);
}

TEST_F(RoomLogicTest, NothingOfAGameVersionStaysOnceItsLastPlayerHasGone) {
  for (ConnId c = 1; c <= 1000; c++) {
    logic.connect(c);
    logic.receive(c, Hello{"poker", "v" + std::to_string(c), "p"});
    // Odd ids create a room, which makes 500 of them. They can all have the same name because
    // names are kept apart by app id and version.
    if (c % 2) logic.receive(c, CreateRoom{"T", 4, {}, {}, true, true});
  }
  EXPECT_EQ(logic.partition_count(), 1000u);
  EXPECT_EQ(logic.room_count(), 500u);
  for (ConnId c = 1; c <= 1000; c++) logic.disconnect(c);
  EXPECT_EQ(logic.partition_count(), 0u);
  EXPECT_EQ(logic.directory().partitions(), 0u);
  EXPECT_EQ(logic.room_count(), 0u);
  // A version that comes back starts afresh.
  hello(2000);
  logic.receive(2000, JoinLobby{});
  // The list arrives without flush_lobbies(): joining the lobby answers at once, and the count
  // includes the one who joined.
  auto lists = of<RoomList>(2000);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].player_count, 1);
}

TEST_F(RoomLogicTest, EveryConnectionStaysKnownWhileOthersComeAndGoInAnyOrder) {
  // Ids in runs, far apart and on multiples of large powers of two; a fixed
  // pseudo-random churn against a model of who is connected.
  std::vector<ConnId> ids;
  for (ConnId c = 1; c <= 300; c++) ids.push_back(c);
  for (ConnId c = 1; c <= 100; c++) ids.push_back(c << 32);
  for (ConnId c = 1; c <= 100; c++) ids.push_back(1000000007ull * c);
  std::set<ConnId> live;
  uint64_t seed = 12345;
  // A linear congruential generator that relies on unsigned wrap-around. The shift keeps the upper
  // 31 bits, since the low bits of such a generator repeat after short periods. The fixed seed
  // makes each run identical.
  auto random = [&seed] {
    return (seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33;
  };
  for (int step = 0; step < 5000; step++) {
    const ConnId id = ids[random() % ids.size()];
    // Each step toggles one id. With 5000 steps over 500 ids, an id changes state about ten times
    // on average, so ids also come back after having gone.
    if (live.count(id)) {
      logic.disconnect(id);
      live.erase(id);
    } else {
      hello(id);
      live.insert(id);
    }
  }
  EXPECT_EQ(logic.connection_count(), live.size());
  for (ConnId id : ids) {
    auto info = logic.info(id);
    ASSERT_EQ(info.has_value(), live.count(id) > 0) << id;
    if (info) {
      EXPECT_TRUE(info->hello) << id;
    }
  }
  // What is gone hears nothing; what is left still answers.
  logic.take_deliveries();
  // The queue was emptied just before, so replies to the earlier Hellos cannot pass for answers.
  // All ids are asked, including the gone ones, and the set comparison catches both a missing
  // answer and one too many.
  for (ConnId id : ids) logic.receive(id, JoinLobby{});
  std::set<ConnId> answered;
  for (auto& d : logic.take_deliveries()) answered.insert(d.to);
  EXPECT_EQ(answered, live);
}

// Two shards over one directory, as a host with two event loops runs them.
class ShardedRoomLogicTest : public ::testing::Test {
 protected:
  // The directory and the loads are declared before the shards, which are given pointers to them.
  // Members are destroyed in reverse order, so the shards go first.
  LocalRoomDirectory directory;
  ShardLoads loads{2};
  RoomLogic shard0{{}, {}, {&directory, &loads, 0}};
  RoomLogic shard1{{}, {}, {&directory, &loads, 1}};
  // The host's routing table: the shard that holds each connection now. send() updates it on a
  // transfer.
  std::map<ConnId, RoomLogic*> home;
  std::map<ConnId, std::vector<ServerMessage>> got;

  RoomLogic& at(ShardId s) { return s == 0 ? shard0 : shard1; }
  void connect(ConnId c, ShardId s) {
    home[c] = &at(s);
    home[c]->connect(c);
    send(c, Hello{"poker", "0.9", "p" + std::to_string(c)});
  }
  // As a host does: a transfer moves the connection and the message goes again.
  void send(ConnId c, const ClientMessage& m) {
    // Loops until receive() returns no transfer, which means the message was handled where the
    // connection now lives. Collecting before the move reads what the old shard still had for the
    // connection ahead of anything the new one produces, which keeps its order.
    while (auto t = home[c]->receive(c, m)) {
      collect();
      home[c] = &at(t->to);
      home[c]->adopt(*t);
    }
    collect();
  }
  void collect() {
    for (RoomLogic* l : {&shard0, &shard1})
      for (auto& d : l->take_deliveries())
        if (!d.close)
          for (auto& m : decode_server_frame(d.out->bytes).messages) got[d.to].push_back(m);
  }
  // Does not collect, unlike its namesake in the fixture above. send() has already done so, but
  // after a direct call such as flush_lobbies() the test must call collect() itself.
  template <typename M>
  std::vector<M> of(ConnId c) {
    std::vector<M> out;
    for (auto& m : got[c])
      if (auto* p = std::get_if<M>(&m)) out.push_back(*p);
    return out;
  }
};

TEST_F(ShardedRoomLogicTest, AJoinerFollowsItsRoomToTheShardThatRunsIt) {
  connect(1, 0);
  connect(2, 1);
  connect(3, 1);
  send(1, CreateRoom{"T", 4, {}, {}, true, true});
  // Read back rather than assumed, since the room may be placed on a shard other than its
  // creator's.
  const ShardId room_shard = home[1]->shard();
  send(2, JoinRoom{"T"});
  send(3, JoinRoom{"T"});
  for (ConnId c : {1, 2, 3}) {
    EXPECT_EQ(home[c]->shard(), room_shard) << c;
    ASSERT_EQ(of<Joined>(c).size(), 1u) << c;
  }
  EXPECT_EQ(of<Joined>(3)[0].players.size(), 3u);
  EXPECT_EQ(at(room_shard).connection_count(), 3u);
  // With shards numbered 0 and 1, this picks the other one. Its count of 0 shows that connections
  // were moved and not copied.
  EXPECT_EQ(at(1 - room_shard).connection_count(), 0u);
  // The room is one order: a call reaches both others, the player joins seen in order.
  send(2, Rpc{RpcMode::via_room, 0, {{1, "A", {}}}});
  // The sender is in the loop too: a call sent via the room comes back to it once.
  for (ConnId c : {1, 2, 3}) EXPECT_EQ(of<RpcEvent>(c).size(), 1u) << c;
  EXPECT_EQ(of<PlayerJoined>(1).size(), 2u);
}

TEST_F(ShardedRoomLogicTest, NamesCountsAndTheListAreOneForEveryShard) {
  connect(1, 0);
  connect(2, 1);
  connect(3, 0);
  // Each creator's shard is the least loaded when it creates: one room on each.
  send(1, CreateRoom{"A", 4, {{"type", int32_t{100}}}, {"type"}, true, true});
  send(2, CreateRoom{"B", 4, {}, {}, true, true});
  // Asks only that the two rooms run on different shards, not which shard has which, so that the
  // checks below really span both.
  EXPECT_NE(home[1]->shard(), home[2]->shard());
  send(3, CreateRoom{"A", 4, {}, {}, true, true});
  auto refused = of<Refused>(3);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].code, static_cast<int32_t>(RefusalCode::name_taken));

  send(3, JoinLobby{});
  auto lists = of<RoomList>(3);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].room_count, 2);
  // One player in each room plus the one in the lobby.
  EXPECT_EQ(lists[0].player_count, 3);
  EXPECT_EQ(lists[0].rooms,
            (std::vector<RoomListEntry>{{"A", 1, 4, {{"type", int32_t{100}}}}, {"B", 1, 4, {}}}));
  EXPECT_EQ(shard0.players_of("poker", "0.9"), 3);
  EXPECT_EQ(shard1.rooms_of("poker", "0.9"), 2);

  // A change on either shard reaches the lobby member, wherever it is.
  send(1, LeaveRoom{});
  // Both shards are flushed because the change and the lobby member may be on different ones. No
  // send() follows, hence the explicit collect().
  shard0.flush_lobbies();
  shard1.flush_lobbies();
  collect();
  lists = of<RoomList>(3);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1].room_count, 1);
  // The name is free again, for anyone on any shard.
  send(3, CreateRoom{"A", 4, {}, {}, true, true});
  EXPECT_EQ(of<Joined>(3).size(), 1u);
  for (ConnId c : {1, 2, 3}) {
    home[c]->disconnect(c);
    collect();
  }
  // With everyone gone, the shared directory, both shards and the load table must all be back to
  // zero, even though connections changed shards along the way.
  EXPECT_EQ(directory.partitions(), 0u);
  EXPECT_EQ(shard0.partition_count() + shard1.partition_count(), 0u);
  EXPECT_EQ(loads.load(0) + loads.load(1), 0);
}

}  // namespace
}  // namespace platform::net
