/*
 * Builds one node's shards around a room directory they share: a local one for a lone node, a
 * ClusterDirectory when config.cluster_url is set. The constructor makes loads_ first, then the
 * directory, then the shards, which receive a reference to the host. cluster_ only points at the
 * object directory_ owns, and is null for a lone node. shutdown and the destructor both end the
 * cluster's part before the shards'.
 */
#include "services/rooms/room_host.h"

#include <stdexcept>

namespace rooms {

// A thread count of zero or less still gives one load slot, and so one shard.
RoomHost::RoomHost(const ServerConfig& config)
    : loads_(static_cast<size_t>(std::max(1, config.threads))) {
  const platform::net::ListLimits limits{config.room_limits.max_listed_rooms,
                                         config.room_limits.max_list_bytes};
  if (config.cluster_url.empty()) {
    directory_ = std::make_unique<platform::net::LocalRoomDirectory>(limits);
  } else {
    auto redis = parse_redis_url(config.cluster_url);
    if (!redis)
      throw std::runtime_error("--cluster wants redis://HOST:PORT, got " + config.cluster_url);
    ClusterSettings s{redis->first, redis->second, config.node_url, config.cluster_ttl};
    // The lambda reads loads_ through this; loads_ is declared first in the class, so it is
    // destroyed after the directory.
    auto cluster = std::make_unique<ClusterDirectory>(s, limits, [this] {
      int64_t n = 0;
      for (size_t i = 0; i < loads_.size(); i++) n += loads_.load(static_cast<ShardId>(i));
      return n;
    });
    // Taken before the move, which leaves the local pointer empty.
    cluster_ = cluster.get();
    directory_ = std::move(cluster);
  }
  for (size_t i = 0; i < loads_.size(); i++)
    shards_.push_back(std::make_unique<Shard>(*this, static_cast<ShardId>(i), config));
}

RoomHost::~RoomHost() {
  // The cluster's thread ends first: its answers are posted to the shards.
  cluster_ = nullptr;
  directory_.reset();
  shards_.clear();
}

void RoomHost::start_cluster(uint16_t bound_port) {
  if (cluster_) cluster_->start(bound_port);
}

void RoomHost::shutdown(const std::string& reason) {
  if (cluster_) cluster_->stop();
  for (auto& s : shards_) s->shutdown(reason);
}

std::string RoomHost::stats_text() {
  // Relaxed loads suffice for statistics: the sums are no snapshot of one moment.
  uint64_t sends = 0, messages = 0, bytes = 0, ring_sends = 0, ring_submits = 0;
  std::string per_shard;
  for (auto& s : shards_) {
    sends += s->counters().sends.load(std::memory_order_relaxed);
    messages += s->counters().messages.load(std::memory_order_relaxed);
    bytes += s->counters().bytes.load(std::memory_order_relaxed);
    ring_sends += s->counters().ring_sends.load(std::memory_order_relaxed);
    ring_submits += s->counters().ring_submits.load(std::memory_order_relaxed);
    per_shard += "shard_" + std::to_string(s->id()) + "_connections " +
                 std::to_string(loads_.load(s->id())) + "\n";
  }
  return "connections " + std::to_string(open_connections()) + "\nshards " +
         std::to_string(shards_.size()) + "\n" + per_shard + "sends " + std::to_string(sends) +
         "\nmessages_sent " + std::to_string(messages) + "\nbytes_sent " + std::to_string(bytes) +
         "\nring_sends " + std::to_string(ring_sends) + "\nring_submits " +
         std::to_string(ring_submits) + "\n" + (cluster_ ? cluster_->stats_text() : std::string());
}

}  // namespace rooms
