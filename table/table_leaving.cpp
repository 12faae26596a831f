// Leaving: a player's departure from every client's lists (folded if on turn,
// the deal ended if one seat is left), and the local player leaving the room.
#include <algorithm>

#include "platform/engine.h"
#include "platform/log.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"
#include "table/table_manager_detail.h"

namespace table {

using platform::log_debug;
namespace tm_msg = table_messages;
using namespace detail;

void TableManager::on_player_left(const platform::net::NetPlayer& p) {
  order_event(
      [this, p] {
        roomPlayers_.erase(p.number);
        promisedIds_.erase(p.number);
      },
      true);
  order_event([this, p] {
    log_debug("{}", p.name);
    RemovePlayer(std::to_string(p.number));
  });
}

// --- leaving ---

void TableManager::RemovePlayer(std::string PlayerInfo) {
  auto n = tm_msg::parse_int(PlayerInfo);
  if (!n) return refuse("RemovePlayer", "not a player number");
  std::erase_if(currentPlayersList, [&](auto& e) { return e->netId == *n; });
  const PlayerList copy = newPlayersList;
  for (auto& e : copy) {
    if (e->netId != *n) continue;
    std::erase(tableIds, e->tableId);
    std::erase(newPlayersList, e);
    RemoveLevavedPlayer(e->tableId);
  }
}

void TableManager::RemoveLevavedPlayer(int32_t i) {
  auto it = std::find(inGameTableIds.begin(), inGameTableIds.end(), i);
  if (it == inGameTableIds.end()) return;
  if (!deal_in_play()) {
    // Between deals or after an ending: the lists only.
    inGameTableIds.erase(it);
    return;
  }
  if (i == realTurnId) return fold_seat_on_turn();
  const int32_t pos = static_cast<int32_t>(it - inGameTableIds.begin());
  inGameTableIds.erase(it);
  if (pos < turnIndex) --turnIndex;
  if (inGameTableIds.size() != 1) return;
  for (CardPlayerManager* s : seat_objects()) s->OnFoldButton();
  play(engine(), SoundCue::cardFold);
  hide_panel_and_clear_seat_timers(true);
  end_with_one_left();
}

void TableManager::LeaveRoom() {
  platform::net::NetClient* c = net();
  if (c && c->leaving()) return;
  // The room may still order a deal or an ending that concerns this seat
  // before the leave; the menu loads once the room confirms the leave.
  if (c && c->leave_room()) return;
  if (!engine().scene_load_pending()) engine().load_scene(0);
}

void TableManager::QuitApplication() {
  engine().quit();
}

}  // namespace table
