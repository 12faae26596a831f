// The room directory: the state rooms share across the shards that run them.
// Which rooms exist and on which shard, what the lobby lists of them, and the
// counts of players and rooms, per app id and game version (a "partition").
// Room membership, calls and streams never go through it, only the changes a
// lobby sees: a room made, filled, emptied. RoomLogic reaches it through this
// interface; LocalRoomDirectory serves the shards of one process, and a
// directory shared by several nodes would implement the same calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/net/messages.h"

namespace platform::net {

struct Outbound;

// The event loop (of this node) that runs a room's logic and its members' connections.
using ShardId = uint32_t;

// What the lobby shows of a room, and where it is.
struct ListedRoom {
  std::string name;
  ShardId shard = 0;
  int32_t players = 0;
  uint8_t max_players = 0;
  Properties listed;  // the lobby-listed properties only
  bool visible = true;
  bool open = true;
};

// How the room list a lobby member gets is cut.
struct ListLimits {
  size_t max_rooms = 200;
  size_t max_bytes = 32 * 1024;
};

class RoomDirectory {
 public:
  virtual ~RoomDirectory() = default;

  // A connection said Hello with this partition's app id and version / is gone.
  virtual void player_arrived(std::string_view partition) = 0;
  virtual void player_left(std::string_view partition) = 0;
  // False when the partition has a room of that name already (nothing changes then).
  virtual bool add_room(std::string_view partition, ListedRoom room) = 0;
  virtual void set_players(std::string_view partition, std::string_view room, int32_t players) = 0;
  virtual void remove_room(std::string_view partition, std::string_view room) = 0;
  virtual std::optional<ShardId> find_room(std::string_view partition, std::string_view room) = 0;

  // Changes whenever the partition's counts or listed rooms do.
  virtual uint64_t version(std::string_view partition) = 0;
  // The partition's RoomList, encoded, and the version it shows.
  virtual std::shared_ptr<const Outbound> room_list(std::string_view partition,
                                                    uint64_t* version) = 0;

  virtual int32_t players_of(std::string_view partition) = 0;
  virtual int32_t rooms_of(std::string_view partition) = 0;
  // Partitions with players; one is forgotten with its last player.
  virtual size_t partitions() = 0;
};

// The directory of one process: a map under a mutex, held for a few map
// operations per call (the room list is built under it, linear in the
// partition's rooms, and only when the partition changed since the last one).
class LocalRoomDirectory final : public RoomDirectory {
 public:
  explicit LocalRoomDirectory(ListLimits limits = {});
  ~LocalRoomDirectory() override;

  void player_arrived(std::string_view partition) override;
  void player_left(std::string_view partition) override;
  bool add_room(std::string_view partition, ListedRoom room) override;
  void set_players(std::string_view partition, std::string_view room, int32_t players) override;
  void remove_room(std::string_view partition, std::string_view room) override;
  std::optional<ShardId> find_room(std::string_view partition, std::string_view room) override;
  uint64_t version(std::string_view partition) override;
  std::shared_ptr<const Outbound> room_list(std::string_view partition, uint64_t* version) override;
  int32_t players_of(std::string_view partition) override;
  int32_t rooms_of(std::string_view partition) override;
  size_t partitions() override;

  // fn(partition, players, rooms in creation order) for every partition, or
  // for one, under the lock: what a cluster publishes of this node.
  using Visitor = std::function<void(const std::string& partition, int32_t players,
                                     const std::vector<const ListedRoom*>& rooms)>;
  void visit(const Visitor& fn);
  void visit(std::string_view partition, const Visitor& fn);

 private:
  struct Partition;
  Partition* find(std::string_view partition);  // under mu_
  void forget_if_empty(std::string_view partition);

  ListLimits limits_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Partition>, std::less<>> partitions_;
  uint64_t next_version_ = 1;
};

// The key of an app id and game version in the directory and the shards.
std::string partition_key(std::string_view app_id, std::string_view version);

// The room list as a lobby member gets it: the visible rooms in creation
// order, those a player can join (open, with a free seat) first, cut to the
// limits in entries and bytes. rooms are in creation order.
RoomList make_room_list(int32_t players, const std::vector<const ListedRoom*>& rooms,
                        const ListLimits& limits);

}  // namespace platform::net
