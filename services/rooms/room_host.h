// The room service of one node: its shards (one event loop each, with the
// rooms placed there and their members' connections), the room directory
// they share (names, the lobby's lists, the counts) and the shards' loads.
// In a cluster (--cluster) the directory is a ClusterDirectory: the same for
// this node's rooms, and the other nodes' rooms in the lobby.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/room_directory.h"
#include "platform/net/room_logic.h"
#include "services/rooms/cluster.h"
#include "services/rooms/server_config.h"
#include "services/rooms/shard.h"

namespace rooms {

class RoomHost {
 public:
  // config.threads shards.
  explicit RoomHost(const ServerConfig& config);
  ~RoomHost();
  RoomHost(const RoomHost&) = delete;
  RoomHost& operator=(const RoomHost&) = delete;

  size_t shard_count() const { return shards_.size(); }
  Shard& shard(ShardId id) { return *shards_[id]; }
  platform::net::RoomDirectory& directory() { return *directory_; }
  // nullptr for a lone node.
  ClusterDirectory* cluster() { return cluster_; }
  // Joins the cluster, if there is one, once the port is bound.
  void start_cluster(uint16_t bound_port);
  platform::net::ShardLoads& loads() { return loads_; }

  // Any thread.
  ConnId next_id() { return next_id_++; }
  void opened() { open_++; }
  void closed() { open_--; }
  size_t open_connections() const { return open_.load(); }
  // Every shard closes its connections with reason.
  void shutdown(const std::string& reason);
  // The answer to GET /stats: "name value" lines.
  std::string stats_text();

 private:
  platform::net::ShardLoads loads_;
  ClusterDirectory* cluster_ = nullptr;
  std::unique_ptr<platform::net::RoomDirectory> directory_;  // outlives the shards
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<ConnId> next_id_{1};
  std::atomic<size_t> open_{0};
};

}  // namespace rooms
