// The action panel's handlers: they act on the local seat and send its call
// through the room; one press at a time until the room's echo settles it.
#include <algorithm>

#include "platform/engine.h"
#include "platform/log.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"

namespace table {

using platform::log_debug;

// --- panel handlers ---

bool TableManager::may_press(const CardPlayerManager* lp) const {
  const platform::net::NetClient* c = net();
  // A call sent after the leave request would never be ordered nor paid back.
  return lp && c && !c->leaving() && !pendingAction_ && deal_in_play() &&
         owner_of_seat_on_turn() == lp->owner_number();
}

void TableManager::OncallButton() {
  CardPlayerManager* lp = CardPlayerManager::LocalPlayerInstance(engine());
  if (!may_press(lp)) return;
  const std::string before = lp->myStatus;
  const int32_t amount = lp->OnCallButton();
  pendingAction_ = PendingAction{"ChangeTurn", turnNumber, amount, false, before};
  rpc_via_room("ChangeTurn", amount, turnNumber);
}

void TableManager::OnCheckButton(bool isAllIn) {
  CardPlayerManager* lp = CardPlayerManager::LocalPlayerInstance(engine());
  if (!may_press(lp)) return;
  // Every table would drop it: the seat stays on turn with its panel as it is.
  if (std::string why = check_refusal(isAllIn); !why.empty())
    return log_debug("TableManager: check refused: {}", why);
  const std::string before = lp->myStatus;
  lp->OnCheckButton(isAllIn);
  pendingAction_ = PendingAction{"CheckAndChangeTurn", turnNumber, 0, isAllIn, before};
  rpc_via_room("CheckAndChangeTurn", isAllIn, turnNumber);
}

void TableManager::OnFoldButton() {
  CardPlayerManager* lp = CardPlayerManager::LocalPlayerInstance(engine());
  if (!may_press(lp)) return;
  const std::string before = lp->myStatus;
  lp->OnFoldButton();
  pendingAction_ = PendingAction{"PackAndChangeTurn", turnNumber, 0, false, before};
  rpc_via_room("PackAndChangeTurn", turnNumber);
}

void TableManager::OnRaiseSlider() {
  if (CardPlayerManager* lp = CardPlayerManager::LocalPlayerInstance(engine()))
    lp->OnRaisSliderChange();
}

}  // namespace table
