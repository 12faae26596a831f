/*
 * Cuts a player name to the room service's byte limit and hands it to the engine's room client,
 * doing nothing when the engine has none.
 */
#include "menu/player_name.h"

#include "platform/log.h"
#include "platform/net/client.h"
#include "platform/net/room_logic.h"

namespace menu {

std::string cut_utf8(std::string_view name, size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  // name[end] is the first byte dropped. With a 2-byte limit, "a" plus a 2-byte character ends at
  // 1, leaving "a".
  size_t end = max_bytes;
  // Back off continuation bytes so the cut falls before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

void set_net_player_name(platform::net::NetClient& net, std::string_view name) {
  const size_t bound = platform::net::RoomLimits{}.max_player_name;
  std::string cut = cut_utf8(name, bound);
  if (cut.size() < name.size())
    platform::log_debug("player name cut to {} bytes for the room service", cut.size());
  net.set_player_name(std::move(cut));
}

void NetPlayerName::set_local_player_name(const std::string& name) {
  if (auto* net = platform::net::NetClient::of(engine_)) set_net_player_name(*net, name);
}

}  // namespace menu
