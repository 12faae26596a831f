// The rules of the room service: lobby, rooms, players, master client,
// cached creations, remote calls, state streams and synchronised scenes.
// No I/O, no threads, no clock: a host feeds it connection events and decoded
// client messages and sends out the deliveries it produces, in order. Both the
// in-process test service and the poker-rooms server host this one class.
//
// Ordering: every delivery a room makes goes into one per-room sequence
// (joins, leaves, master changes, creations, destructions, calls, streams,
// scene loads), and each connection gets its deliveries in that sequence. A
// host must keep the per-connection order of both inputs and deliveries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/messages.h"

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
  ServerMessage msg;
  std::string bytes;  // the message's encoding (see codec.h)
};

// Either a message for one connection, or (close == true) the order to close
// it after sending what came before; the logic has already dropped it then.
struct Delivery {
  ConnId to = 0;
  std::shared_ptr<const Outbound> out;
  bool close = false;
  std::string reason;  // why it is closed
};

class RoomLogic {
 public:
  // log receives one line per connection, room and refusal.
  explicit RoomLogic(RoomLimits limits = {}, std::function<void(std::string_view)> log = {});
  ~RoomLogic();
  RoomLogic(const RoomLogic&) = delete;
  RoomLogic& operator=(const RoomLogic&) = delete;

  // A new transport connection; it must send Hello first. peer (the client's
  // address, if any) goes into the connection's one opening line.
  void connect(ConnId conn, std::string_view peer = {});
  // One decoded message from conn. Messages for unknown connections are ignored.
  void receive(ConnId conn, const ClientMessage& msg);
  // The connection is gone: exactly a leave of its room.
  void disconnect(ConnId conn);
  // The host's decision to drop a connection (bad frame, flood): logged,
  // Closing sent, then a close delivery; handled as a leave.
  void kick(ConnId conn, std::string_view reason);
  // Sends the changed room lists and counts to lobby members; call it after
  // each batch of inputs (or on a timer).
  void flush_lobbies();

  // Everything produced since the last call, in order.
  std::vector<Delivery> take_deliveries();

  // Introspection for hosts and tests.
  size_t connection_count() const;
  size_t room_count() const;
  // App id and game version pairs with players connected.
  size_t partition_count() const;
  // Counts of one app id and game version.
  int32_t players_of(std::string_view app_id, std::string_view version) const;
  int32_t rooms_of(std::string_view app_id, std::string_view version) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::net
