// Several poker-rooms nodes sharing one throwaway Redis: one lobby over all
// of them, names unique across them, redirects to the node holding a room,
// and what happens when a node or Redis dies. Real processes on loopback,
// with a short heartbeat expiry so that failures show within a second.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/codec.h"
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
using testing::RedisProcess;
using testing::ServerProcess;

// cluster.h puts the heartbeat at a third of the expiry, so nodes started with this value publish
// about every 200 ms. The waits and time bounds below are derived from it.
constexpr auto kTtl = 600ms;

// Nodes become one cluster by being given the same Redis URL. The short lobby interval keeps the
// lists coming fast enough for the waits on them.
std::vector<std::string> node_args(const RedisProcess& redis) {
  return {"--cluster",           redis.url(), "--cluster-ttl-ms", std::to_string(kTtl.count()),
          "--lobby-interval-ms", "50"};
}

// Redirect addresses are compared with this string as a whole, so it must have the exact form a
// node publishes for itself: ws, the loopback address, the bound port.
std::string node_url(const ServerProcess& node) {
  return std::string("ws://127.0.0.1:") + std::to_string(node.port());
}

// Each test gets a Redis and a node list of its own, so no room or claim carries over between
// tests. Members are destroyed in reverse order: the nodes go before the Redis they talk to.
class Cluster : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies may
    // use redis_ without a check.
    if (!RedisProcess::available())
      GTEST_SKIP() << "redis-server is not installed: the cluster tests need it";
    redis_ = std::make_unique<RedisProcess>();
    ASSERT_TRUE(redis_->running());
  }
  // For a node that cannot register yet, because Redis is down. The reference stays good when
  // nodes_ grows, since the vector holds pointers and the process object itself does not move.
  ServerProcess& add_node_without_wait() {
    nodes_.push_back(std::make_unique<ServerProcess>(node_args(*redis_)));
    EXPECT_TRUE(nodes_.back()->started());
    return *nodes_.back();
  }
  ServerProcess& add_node() {
    ServerProcess& n = add_node_without_wait();
    // Without this wait a test could use the node before the directory knows it, and rooms or
    // redirects that depend on it would come and go by timing.
    EXPECT_TRUE(n.wait_for_log("registered"));
    return n;
  }
  void add_nodes(int n) {
    for (int i = 0; i < n; i++) add_node();
  }
  // Index in order of starting, not checked: a test must have added the node first.
  ServerProcess& node(size_t i) { return *nodes_[i]; }

  std::unique_ptr<RedisProcess> redis_;
  std::vector<std::unique_ptr<ServerProcess>> nodes_;
};

// Says hello as version 0.9, which puts all these players in one partition. A failed step marks
// the test as failed but still returns the client, as a fatal assertion cannot be used in a
// function that returns a value.
std::unique_ptr<RawClient> player(const ServerProcess& node, const std::string& name) {
  auto c = std::make_unique<RawClient>();
  EXPECT_TRUE(c->connect(node.port()));
  EXPECT_TRUE(c->hello(name, "0.9"));
  return c;
}

// The type is named in lobby_props too, so that room lists show it and the tests can check it from
// another node. Empty when no Joined arrives, which callers assert on; on success the creator is
// in the room and counts as its first player.
std::optional<Joined> create(RawClient& c, const std::string& room, int32_t type) {
  CreateRoom m;
  m.name = room;
  m.max_players = 4;
  m.props = {{"type", type}};
  m.lobby_props = {"type"};
  c.send(m);
  return c.wait_for<Joined>();
}

// A lobby member's room lists until one satisfies done.
std::optional<RoomList> lobby_until(RawClient& c, const std::function<bool(const RoomList&)>& done,
                                    std::chrono::milliseconds bound = 5s) {
  // One deadline for the whole loop: each wait gets just the time that is left, so a steady stream
  // of lists that don't match cannot stretch the bound.
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    auto l = c.wait_for<RoomList>(RawClient::remaining(deadline));
    if (l && done(*l)) return l;
  }
  return std::nullopt;
}

// The member counts as a player too, so tests that check player_count must add their watchers.
std::unique_ptr<RawClient> lobby_member(const ServerProcess& node, const std::string& name) {
  auto c = player(node, name);
  c->send(JoinLobby{});
  EXPECT_TRUE(c->wait_for<LobbyJoined>());
  return c;
}

// Compares the name alone; a room counts as listed whatever its players or properties.
bool lists(const RoomList& l, const std::string& room) {
  for (auto& r : l.rooms)
    if (r.name == room) return true;
  return false;
}

// One call from a to the room's others, seen by b.
bool call_goes_through(RawClient& a, RawClient& b, int32_t n) {
  // The number ties the event to this call: with n = 7, an event left over from a call with
  // another number gives false.
  a.send(Rpc{RpcMode::all, 0, {Call{1, "ChangeTurn", {n}}}});
  auto e = b.wait_for<RpcEvent>();
  return e && e->calls.size() == 1 && e->calls[0].args == Values{n};
}

TEST_F(Cluster, ThreeNodesServeOneLobbyWithTheRoomsAndCountsOfAll) {
  add_nodes(3);
  std::vector<std::unique_ptr<RawClient>> creators, watchers;
  for (size_t i = 0; i < 3; i++) {
    creators.push_back(player(node(i), std::string("Creator") + std::to_string(i)));
    // Types 100, 200 and 300 differ per node, so the property check below would notice a room
    // listed with another room's data.
    ASSERT_TRUE(create(*creators.back(), std::string("Poker Table ") + std::to_string(i),
                       100 * int(i + 1)));
  }
  for (size_t i = 0; i < 3; i++)
    watchers.push_back(lobby_member(node(i), std::string("W") + std::to_string(i)));
  for (size_t i = 0; i < 3; i++) {
    auto l = lobby_until(*watchers[i], [](const RoomList& l) {
      // Six players are the three creators, each in a room, plus the three watchers in the lobby.
      // The watchers all join before the first wait, so every node's count can reach six; earlier
      // lists with less are passed over.
      return l.rooms.size() == 3 && l.room_count == 3 && l.player_count == 6;
    });
    ASSERT_TRUE(l) << "node " << i << " does not serve the whole lobby";
    for (int k = 0; k < 3; k++) {
      auto it = std::find_if(l->rooms.begin(), l->rooms.end(), [&](const RoomListEntry& r) {
        return r.name == std::string("Poker Table ") + std::to_string(k);
      });
      ASSERT_NE(it, l->rooms.end());
      EXPECT_EQ(it->players, 1);
      EXPECT_EQ(it->max_players, 4);
      EXPECT_EQ(it->props, (Properties{{"type", 100 * (k + 1)}}));
    }
  }
  // Another game version sees none of it.
  RawClient o;
  // Node 1 holds one of the 0.9 rooms itself, so this shows that versions are kept apart even on
  // the node that has them.
  ASSERT_TRUE(o.connect(node(1).port()));
  ASSERT_TRUE(o.hello("Other", "1.0"));
  o.send(JoinLobby{});
  ASSERT_TRUE(o.wait_for<LobbyJoined>());
  auto l = o.wait_for<RoomList>();
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->rooms.empty() || !lists(*l, "Poker Table 0"));
}

TEST_F(Cluster, PlayNowFromClientsOnDifferentNodesLandsThemInOneRoom) {
  add_nodes(3);
  GameClient ann(node_url(node(0)), "Ann"), bob(node_url(node(1)), "Bob"),
      cid(node_url(node(2)), "Cid");
  std::vector<GameClient*> all{&ann, &bob, &cid};
  for (auto* c : all) ASSERT_TRUE(c->net->connect("0.9"));
  ASSERT_TRUE(pump_until(all, [&] {
    return ann.net->state() == ClientState::connected_to_master &&
           bob.net->state() == ClientState::connected_to_master &&
           cid.net->state() == ClientState::connected_to_master;
  }));
  RoomOptions opts;
  opts.max_players = 4;
  opts.props = {{"type", 100}};
  opts.lobby_props = {"type"};
  ASSERT_TRUE(ann.net->create_room("Poker Table 1234", opts));
  ASSERT_TRUE(pump_until(all, [&] { return ann.net->in_room(); }));
  // One at a time: each waits until node 0's room shows in its own node's lobby, then joins by
  // name there. That node does not hold the room, so the join has to be redirected.
  for (GameClient* c : {&bob, &cid}) {
    ASSERT_TRUE(c->net->join_lobby());
    ASSERT_TRUE(pump_until(all, [&] { return listed(*c, "Poker Table 1234") != nullptr; }));
    EXPECT_EQ(listed(*c, "Poker Table 1234")->props, (Properties{{"type", 100}}));
    ASSERT_TRUE(c->net->join_room("Poker Table 1234"));
    ASSERT_TRUE(pump_until(all, [&] { return c->net->in_room(); }));
  }
  ASSERT_TRUE(pump_until(all, [&] {
    // Size three on one roster and equality along the chain mean all three clients see the same
    // three players.
    return ann.roster().size() == 3 && ann.roster() == bob.roster() && bob.roster() == cid.roster();
  }));
  for (auto* c : all) {
    EXPECT_EQ(c->net->master_number(), 1);
    // Following a redirect changes the connection underneath, but the game must not notice: no
    // disconnect, no failed connection, and just the one connected_to_master event from the first
    // connect.
    EXPECT_FALSE(c->saw(NetEventKind::disconnected));
    EXPECT_FALSE(c->saw(NetEventKind::connection_failed));
    EXPECT_EQ(std::count_if(
                  c->events.begin(), c->events.end(),
                  [](const NetEvent& e) { return e.kind == NetEventKind::connected_to_master; }),
              1);
  }
  // Proves that Bob got there through a redirect, which the events above hide.
  EXPECT_TRUE(node(1).wait_for_log("' sent to " + node_url(node(0))));
  // The room is one: Bob's leave reaches the others through node 0.
  ASSERT_TRUE(bob.net->leave_room());
  ASSERT_TRUE(
      pump_until(all, [&] { return ann.roster().size() == 2 && cid.roster().size() == 2; }));
}

TEST_F(Cluster, CreatesARoomOnALessLoadedNodeThroughARedirect) {
  add_nodes(3);
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 10; i++)
    crowd.push_back(player(node(0), std::string("P") + std::to_string(i)));
  // A full expiry spans about three heartbeats, so node 0 has had time to learn that it carries
  // ten connections and the others none.
  std::this_thread::sleep_for(kTtl);  // the loads, published and read
  GameClient dan(node_url(node(0)), "Dan");
  ASSERT_TRUE(dan.net->connect("0.9"));
  ASSERT_TRUE(
      pump_until({&dan}, [&] { return dan.net->state() == ClientState::connected_to_master; }));
  ASSERT_TRUE(dan.net->create_room("Poker Table 9", {}));
  ASSERT_TRUE(pump_until({&dan}, [&] { return dan.net->in_room(); }));
  // The game is told of a creation of its own, though another node carried it out.
  EXPECT_TRUE(dan.saw(NetEventKind::room_created));
  const std::string made = "room 'Poker Table 9' created";
  // Node 1 and node 2 are equally empty, so either may take the room; only node 0 must not have
  // made it.
  EXPECT_EQ(node(0).log().find(made), std::string::npos);
  EXPECT_TRUE(node(1).log().find(made) != std::string::npos ||
              node(2).log().find(made) != std::string::npos);
}

TEST_F(Cluster, ARedirectToANodeThatCannotBeReachedIsADisconnectForTheGame) {
  add_node();
  auto args = node_args(*redis_);
  args.insert(args.end(), {"--node-url", "ws://127.0.0.1:1"});  // nothing listens there
  nodes_.push_back(std::make_unique<ServerProcess>(args));
  // This node was started without add_node, so the wait for its registration is made here.
  ASSERT_TRUE(node(1).wait_for_log("registered"));
  // The helper connects to the port the node listens on, not to the address it publishes, so Ann
  // gets in while anyone redirected to this node does not.
  auto ann = player(node(1), "Ann");
  ASSERT_TRUE(create(*ann, "Poker Table 3", 100));
  GameClient bob(node_url(node(0)), "Bob");
  ASSERT_TRUE(bob.net->connect("0.9"));
  ASSERT_TRUE(
      pump_until({&bob}, [&] { return bob.net->state() == ClientState::connected_to_master; }));
  ASSERT_TRUE(bob.net->join_room("Poker Table 3"));
  ASSERT_TRUE(pump_until({&bob}, [&] { return bob.saw(NetEventKind::disconnected); }));
  EXPECT_EQ(bob.net->state(), ClientState::disconnected);
  EXPECT_FALSE(bob.saw(NetEventKind::room_joined));
  // Looks at the last event, so the disconnect with its reason must also be the final thing the
  // game hears.
  EXPECT_NE(bob.events.back().text.find("the room's node could not be reached"), std::string::npos);
}

TEST_F(Cluster, ARoomNameTakenOnOneNodeIsRefusedOnAnotherUntilItsRoomCloses) {
  add_nodes(3);
  auto ann = player(node(0), "Ann");
  ASSERT_TRUE(create(*ann, "Poker Table 5", 100));
  auto bob = player(node(1), "Bob");
  bob->send(CreateRoom{{"Poker Table 5", 4, {}, {}, true, true}});
  auto refused = bob->wait_for<Refused>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, static_cast<int32_t>(RefusalCode::name_taken));
  EXPECT_EQ(refused->text, refusal_text(RefusalCode::name_taken));
  // A join elsewhere is sent to the room's node, and the join there works.
  auto cid = player(node(2), "Cid");
  cid->send(JoinRoom{"Poker Table 5"});
  // The raw client receives the redirect as a message and stays on node 2, which is why it can
  // send another join below.
  auto to = cid->wait_for<Redirect>();
  ASSERT_TRUE(to);
  EXPECT_EQ(to->address, node_url(node(0)));
  EXPECT_EQ(to->request, RefusedRequest::join);
  // A room nobody holds is refused as before.
  cid->send(JoinRoom{"Poker Table 6"});
  auto none = cid->wait_for<Refused>();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->code, static_cast<int32_t>(RefusalCode::no_such_room));

  ann->send(LeaveRoom{});
  ASSERT_TRUE(ann->wait_for<LeftRoom>());
  std::optional<Joined> joined;
  // The name is given back on the cluster's own thread, so it may still be taken just after Ann
  // has left. Up to 50 tries with 20 ms pauses allow at least a second for that; any answer but
  // Joined counts as a failed try.
  for (int i = 0; i < 50 && !joined; i++) {
    bob->send(CreateRoom{{"Poker Table 5", 4, {}, {}, true, true}});
    auto m = bob->next();
    if (m) {
      if (auto* j = std::get_if<Joined>(&*m)) joined = *j;
    }
    if (!joined) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(joined) << "the name stayed taken after its room closed";
}

TEST_F(Cluster, AKilledNodeLeavesEveryLobbyWithinTheExpiryAndTheOtherRoomsGoOn) {
  add_nodes(3);
  auto p = player(node(0), "P"), q = player(node(0), "Q");
  ASSERT_TRUE(create(*p, "Room A", 100));
  q->send(JoinRoom{"Room A"});
  ASSERT_TRUE(q->wait_for<Joined>());
  auto b = player(node(1), "B"), c = player(node(2), "C");
  ASSERT_TRUE(create(*b, "Room B", 100));
  ASSERT_TRUE(create(*c, "Room C", 100));
  auto w0 = lobby_member(node(0), "W0"), w2 = lobby_member(node(2), "W2");
  // Both lobbies must show Room B first; otherwise a list from before it was mirrored would pass
  // as its disappearance.
  for (auto* w : {w0.get(), w2.get()})
    ASSERT_TRUE(lobby_until(*w, [](const RoomList& l) { return l.rooms.size() == 3; }));

  // Killed outright, the node cannot delete its keys as a normal stop does, so the others can
  // learn of its end only through the expiry.
  node(1).kill_now();
  const auto killed = std::chrono::steady_clock::now();
  for (auto* w : {w0.get(), w2.get()}) {
    auto l = lobby_until(*w, [](const RoomList& l) { return !lists(l, "Room B"); });
    ASSERT_TRUE(l);
    EXPECT_TRUE(lists(*l, "Room A") && lists(*l, "Room C"));
    EXPECT_EQ(l->room_count, 2);
  }
  const auto gone = std::chrono::steady_clock::now() - killed;
  // With 600 ms this allows 2.8 s: the expiry itself, the heartbeat in which the others read it,
  // and slack for a slow machine.
  EXPECT_LT(gone, 3 * kTtl + 1s) << "the dead node stayed in the lobby too long";
  std::printf(
      "dead node gone from the lobbies after %lld ms (expiry %lld ms)\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gone).count()),
      static_cast<long long>(kTtl.count()));
  // Room A lives on node 0, so play in it must not depend on the dead node.
  EXPECT_TRUE(call_goes_through(*p, *q, 7));
  EXPECT_TRUE(b->wait_closed());
  // The dead node's names are free again.
  auto d = player(node(2), "D");
  EXPECT_TRUE(create(*d, "Room B", 100));
}

TEST_F(Cluster, NodesKeepTheirRoomsThroughARedisRestartAndRejoinTheDirectory) {
  add_nodes(2);
  auto p = player(node(0), "P"), q = player(node(0), "Q");
  ASSERT_TRUE(create(*p, "Room A", 100));
  q->send(JoinRoom{"Room A"});
  ASSERT_TRUE(q->wait_for<Joined>());
  auto b = player(node(1), "B");
  ASSERT_TRUE(create(*b, "Room B", 100));
  auto w = lobby_member(node(0), "W");
  ASSERT_TRUE(lobby_until(*w, [](const RoomList& l) { return l.rooms.size() == 2; }));

  redis_->kill_now();
  EXPECT_TRUE(node(0).wait_for_log("lost Redis"));
  EXPECT_TRUE(node(0).wait_for_log("partial"));
  // Without Redis, node 0 drops what it mirrored from node 1 but keeps listing the room it holds
  // itself.
  ASSERT_TRUE(
      lobby_until(*w, [](const RoomList& l) { return lists(l, "Room A") && !lists(l, "Room B"); }));
  EXPECT_TRUE(call_goes_through(*p, *q, 1));
  // A room made meanwhile stays this node's; its name is claimed on return.
  auto e = player(node(1), "E");
  // With Redis out of reach a creation is carried out here without a claim, so it must succeed
  // rather than wait.
  ASSERT_TRUE(create(*e, "Room E", 100));

  ASSERT_TRUE(redis_->start());
  // Room E can show on node 0 only if node 1 has rejoined and published a room made during the
  // outage.
  ASSERT_TRUE(lobby_until(*w, [](const RoomList& l) {
    return lists(l, "Room A") && lists(l, "Room B") && lists(l, "Room E");
  }));
  EXPECT_TRUE(node(0).wait_for_log("whole"));
  EXPECT_TRUE(call_goes_through(*q, *p, 2));
  auto f = player(node(0), "F");
  // Room B was claimed before the outage and Room E was made during it; a refusal for both, asked
  // on the other node, shows that the names are held again.
  for (const char* name : {"Room B", "Room E"}) {
    f->send(CreateRoom{{name, 4, {}, {}, true, true}});
    auto refused = f->wait_for<Refused>();
    ASSERT_TRUE(refused) << name;
    EXPECT_EQ(refused->code, static_cast<int32_t>(RefusalCode::name_taken)) << name;
  }
}

TEST_F(Cluster, ARedisThatStopsAnsweringCountsAsLostUntilItAnswersAgain) {
  add_nodes(2);
  auto a = player(node(0), "A"), b = player(node(1), "B");
  ASSERT_TRUE(create(*a, "Room A", 100));
  ASSERT_TRUE(create(*b, "Room B", 100));
  auto w = lobby_member(node(0), "W");
  ASSERT_TRUE(lobby_until(*w, [](const RoomList& l) { return l.rooms.size() == 2; }));
  // The Redis process is not ended here, so the loss has to be noticed by a heartbeat that stays
  // unanswered, which is what the log line below tells.
  redis_->freeze(true);
  EXPECT_TRUE(node(0).wait_for_log("no answer for"));
  ASSERT_TRUE(lobby_until(*w, [](const RoomList& l) { return !lists(l, "Room B"); }));
  redis_->freeze(false);
  ASSERT_TRUE(lobby_until(*w, [](const RoomList& l) { return l.rooms.size() == 2; }));
}

TEST_F(Cluster, ANodeStartedWithoutRedisSaysSoRetriesAndJoinsWhenItComes) {
  redis_->kill_now();
  // add_node would wait for a registration that cannot happen while Redis is down.
  ServerProcess& n = add_node_without_wait();
  ASSERT_TRUE(n.started());
  EXPECT_TRUE(n.wait_for_log("unreachable"));
  EXPECT_TRUE(n.wait_for_log("retrying"));
  EXPECT_TRUE(n.wait_for_log("partial"));
  // It serves its own rooms meanwhile.
  auto a = player(n, "A");
  EXPECT_TRUE(create(*a, "Room A", 100));
  ASSERT_TRUE(redis_->start());
  EXPECT_TRUE(n.wait_for_log("registered"));
  // Joins after Room A was made, so seeing it from here shows that the first node published a room
  // older than its own registration.
  ServerProcess& m = add_node();
  auto w = lobby_member(m, "W");
  EXPECT_TRUE(lobby_until(*w, [](const RoomList& l) { return lists(l, "Room A"); }));
}

}  // namespace
}  // namespace rooms
