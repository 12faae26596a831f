// The networking player name: what the account client and the menu set it
// to, cut to the room service's bound at a character boundary (a longer name
// would be refused and leave the player without one).
#pragma once

#include <string>
#include <string_view>

#include "account/services.h"

namespace platform {
class Engine;
}
namespace platform::net {
class NetClient;
}

namespace menu {

// The longest start of name, whole characters only, that fits max_bytes.
std::string cut_utf8(std::string_view name, size_t max_bytes);

void set_net_player_name(platform::net::NetClient& net, std::string_view name);

// The account client's sink for the player name: the engine's room client.
class NetPlayerName final : public account::LocalPlayerName {
 public:
  explicit NetPlayerName(platform::Engine& engine) : engine_(engine) {}
  void set_local_player_name(const std::string& name) override;

 private:
  platform::Engine& engine_;
};

}  // namespace menu
