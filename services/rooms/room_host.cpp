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

}  // namespace rooms
