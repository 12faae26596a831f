// The seat entry: one per seated player. The table's lists share these records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "cards/card_date.h"
#include "platform/net/client.h"

namespace table {

struct PlayerDetail {
  std::optional<platform::net::NetPlayer> pp;  // empty when no room player has netId
  int32_t tableId = 0;
  int32_t netId = 0;
  cards::CardDetail* card1 = nullptr;  // the card back until the deal's cards come
  cards::CardDetail* card2 = nullptr;
};

using PlayerList = std::vector<std::shared_ptr<PlayerDetail>>;

}  // namespace table
