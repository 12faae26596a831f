// The rules of the room service: lobby, rooms, players, master client,
// cached creations, remote calls, state streams and synchronised scenes.
// No I/O, no threads, no clock: a host feeds it connection events and decoded
// client messages and sends out the deliveries it produces, in order. Both the
// in-process test service and the poker-rooms server host this one class.
//
// Shards: a host may run several RoomLogics, one per event loop ("shard"),
// each holding some rooms and the connections of their members. What rooms
// share (names, the lobby's list, the counts) lives in a RoomDirectory they
// all use. A connection belongs to one shard at a time; when it creates a
// room that is placed elsewhere, or joins a room of another shard, receive()
// hands it over as a Transfer, and the host moves the connection to that
// shard and adopts it there, then goes on with the same message.
//
// Ordering: every delivery a room makes goes into one per-room sequence
// (joins, leaves, master changes, creations, destructions, calls, streams,
// scene loads), and each connection gets its deliveries in that sequence. A
// host must keep the per-connection order of both inputs and deliveries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/net/messages.h"
#include "platform/net/room_directory.h"

namespace platform::net {

using ConnId = uint64_t;

struct RoomLimits {
  size_t max_player_name = 32;  // bytes of UTF-8
  size_t max_room_name = 64;
  size_t max_app_id = 64;
  size_t max_version = 32;
  size_t max_props = 16;
  size_t max_prop_name = 32;
  size_t max_prop_text = 256;
  size_t max_method = 64;
  size_t max_template = 64;
  size_t max_calls_per_unit = 64;
  size_t max_values = 64;        // args of one call, values of one stream entry
  size_t max_value_text = 4096;  // bytes of one text in a call's args or a stream entry
  size_t max_objects_per_room = 4096;
  // Bytes a room keeps for late joiners (its objects and last stream values);
  // creations and stream values beyond it are refused.
  size_t max_room_state = 64 * 1024;
  // Largest room; a creation asking for 0 (no limit) or more gets this. The
  // cost of a room's traffic grows with the square of its members.
  uint8_t max_room_players = 16;
  // The room list a lobby member gets: at most this many rooms and bytes,
  // rooms with free seats first.
  size_t max_listed_rooms = 200;
  size_t max_list_bytes = 32 * 1024;
};

// One encoded message shared by all its receivers: encoded once.
struct Outbound {
  std::string bytes;  // the message's encoding (see codec.h)
};

// How busy each shard is (the connections it holds), for placing new rooms
// and connections on the least loaded one. Shared by the shards of a host;
// any thread may use it.
class ShardLoads {
 public:
  explicit ShardLoads(size_t shards);
  size_t size() const { return loads_.size(); }
  void add(ShardId shard, int64_t delta);
  int64_t load(ShardId shard) const;
  // The least loaded shard; `prefer` when it is among the least loaded.
  ShardId least_loaded(ShardId prefer) const;

 private:
  std::vector<std::atomic<int64_t>> loads_;
};

// Where a RoomLogic sits among the shards of its host. Without a directory it
// is alone: it makes a directory and loads of its own.
struct ShardPlace {
  RoomDirectory* directory = nullptr;
  ShardLoads* loads = nullptr;
  ShardId self = 0;
};

// A connection handed from one shard to another, with everything the rules
// know of it. The message that caused it is handled again by the new shard.
struct Transfer {
  ConnId conn = 0;
  ShardId to = 0;
  std::shared_ptr<void> state;  // opaque: for RoomLogic::adopt
};

// Either a message for one connection, or (close == true) the order to close
// it after sending what came before; the logic has already dropped it then.
struct Delivery {
  ConnId to = 0;
  std::shared_ptr<const Outbound> out;
  bool close = false;
  std::string reason;   // why it is closed
  void* tag = nullptr;  // what the host attached to the connection (connect, adopt)
};

// What a host sees of a connection before it routes a request itself.
struct ConnInfo {
  bool hello = false;
  bool in_room = false;
  std::string partition;  // partition_key of its app id and version, after Hello
};

class RoomLogic {
 public:
  // log receives one line per connection, room and refusal.
  explicit RoomLogic(RoomLimits limits = {}, std::function<void(std::string_view)> log = {},
                     ShardPlace place = {});
  ~RoomLogic();
  RoomLogic(const RoomLogic&) = delete;
  RoomLogic& operator=(const RoomLogic&) = delete;

  // A new transport connection; it must send Hello first. peer (the client's
  // address, if any) goes into the connection's one opening line; tag comes
  // back in every delivery to it, so that a host finds it without a look-up.
  void connect(ConnId conn, std::string_view peer = {}, void* tag = nullptr);
  // One decoded message from conn. Messages for unknown connections are ignored.
  // A Transfer when the connection now belongs to another shard: this message
  // and every later one of it go there, after RoomLogic::adopt.
  std::optional<Transfer> receive(ConnId conn, const ClientMessage& msg);
  // A connection another shard handed over (Transfer::to is this shard).
  void adopt(const Transfer& transfer, void* tag = nullptr);
  // The connection is gone: exactly a leave of its room.
  void disconnect(ConnId conn);
  // The host's decision to drop a connection (bad frame, flood): logged,
  // Closing sent, then a close delivery; handled as a leave.
  void kick(ConnId conn, std::string_view reason);
  // The connection as the rules know it; nullopt when unknown here.
  std::optional<ConnInfo> info(ConnId conn) const;
  // Answers for a room request the host decided on (a cluster of nodes): a
  // refusal as the rules give it, or a Redirect to the node that carries it out.
  void refuse(ConnId conn, RefusedRequest request, RefusalCode code, std::string_view room);
  void redirect(ConnId conn, RefusedRequest request, std::string address, std::string_view room);
  // Sends the changed room lists and counts to lobby members; call it after
  // each batch of inputs (or on a timer).
  void flush_lobbies();

  // Everything produced since the last call, in order.
  std::vector<Delivery> take_deliveries();
  // The same into out (emptied first); the two vectors trade their storage,
  // so that a host calling it again and again allocates nothing.
  void take_deliveries(std::vector<Delivery>& out);

  // Introspection for hosts and tests: this shard's connections, rooms and
  // app id and version pairs with connections or rooms here.
  size_t connection_count() const;
  size_t room_count() const;
  size_t partition_count() const;
  // Counts of one app id and game version, over every shard.
  int32_t players_of(std::string_view app_id, std::string_view version) const;
  int32_t rooms_of(std::string_view app_id, std::string_view version) const;
  RoomDirectory& directory() const;
  ShardId shard() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::net
