#include "services/rooms/room_host.h"

namespace rooms {

RoomHost::RoomHost(const ServerConfig& config)
    : directory_(platform::net::ListLimits{config.room_limits.max_listed_rooms,
                                           config.room_limits.max_list_bytes}),
      loads_(static_cast<size_t>(std::max(1, config.threads))) {
  for (size_t i = 0; i < loads_.size(); i++)
    shards_.push_back(std::make_unique<Shard>(*this, static_cast<ShardId>(i), config));
}

void RoomHost::shutdown(const std::string& reason) {
  for (auto& s : shards_) s->shutdown(reason);
}

std::string RoomHost::stats_text() {
  uint64_t sends = 0, messages = 0, bytes = 0;
  std::string per_shard;
  for (auto& s : shards_) {
    sends += s->counters().sends.load(std::memory_order_relaxed);
    messages += s->counters().messages.load(std::memory_order_relaxed);
    bytes += s->counters().bytes.load(std::memory_order_relaxed);
    per_shard += "shard_" + std::to_string(s->id()) + "_connections " +
                 std::to_string(loads_.load(s->id())) + "\n";
  }
  return "connections " + std::to_string(open_connections()) + "\nshards " +
         std::to_string(shards_.size()) + "\n" + per_shard + "sends " + std::to_string(sends) +
         "\nmessages_sent " + std::to_string(messages) + "\nbytes_sent " + std::to_string(bytes) +
         "\n";
}

}  // namespace rooms
