// An in-process room service for tests: the real room logic and codec behind
// transports that many clients of one process share. Deterministic: nothing
// moves until step() is called, connections are served in the order they
// were made, and every frame keeps its place in its own connection's order.
// A connection may be given a delay, in service steps, each way.
//
// With several shards it runs one room logic per shard over one directory,
// as the server does with several event loops: connections start on the
// least loaded shard and follow their rooms from shard to shard.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/net/room_logic.h"
#include "platform/net/transport.h"

namespace platform::net {

class InProcessRoomService {
 public:
  explicit InProcessRoomService(RoomLimits limits = {}, int shards = 1);
  ~InProcessRoomService();
  InProcessRoomService(const InProcessRoomService&) = delete;
  InProcessRoomService& operator=(const InProcessRoomService&) = delete;

  std::unique_ptr<Transport> make_transport(int delay_steps = 0);
  // While refusing, new connections fail with "connection refused".
  void set_accepting(bool accepting);
  // Cuts every connection, as a network failure would.
  void drop_all(const std::string& cause = "connection lost");

  // One service tick: the frames due from clients go through the room logic,
  // lobbies are flushed, and each client's deliveries of this tick go out as
  // one frame.
  void step();
  int64_t steps() const;
  RoomLogic& logic(size_t shard = 0);
  size_t shard_count() const;
  // The shard a connection's rules run on now (by connection number, from 1).
  ShardId shard_of(ConnId conn) const;
  // The room service's log lines, in order.
  const std::vector<std::string>& log() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::net
