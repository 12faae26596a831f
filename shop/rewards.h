// Chip grants outside the table: the stored "Chips" raised by a grant, and
// the menu's handlers of the rewarded video's success and failure events
// (PokerMenu.OnAdSuccess and PokerMenu.OnAdFail call these).
#pragma once

namespace platform {
class Engine;
}

namespace shop {

class ShopMenu;

inline constexpr int kVideoRewardChips = 1000;  // per finished video, no limit

// Adds a grant to the stored "Chips" (0 when absent), held within 32 bits;
// returns the new balance.
int add_chips(platform::Engine& engine, int chips);

// Shows the reward panel, adds the chips, refreshes the display and sends +1000.
void OnAdSuccess(platform::Engine& engine, ShopMenu& menu);
// Only logs.
void OnAdFail();

}  // namespace shop
