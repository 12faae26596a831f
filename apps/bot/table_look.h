// What a bot sees of the table scene: only what the screen shows a person
// sitting at it. The table controller holds every seat's hole cards and the
// whole board from the deal's start; none of that is read here. The look
// reads widgets by their object paths: the own seat's two card pictures
// once they are turned face up, the community card pictures once revealed,
// the action panel and its controls, the pot label, which seats are still
// in the deal (their masks), and the own seat's frame and chips labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/widgets.h"

namespace bot {

// Object paths of the table scene that a bot looks at or presses.
namespace table_paths {
inline constexpr const char* kActionPanel = "ActionPanel";
inline constexpr const char* kCallButton = "ActionPanel/CallButton";
inline constexpr const char* kCallLabel = "ActionPanel/CallButton/Label";
inline constexpr const char* kCheckButton = "ActionPanel/CheckButton";
inline constexpr const char* kFoldButton = "ActionPanel/FoldButton";
inline constexpr const char* kRaiseSlider = "ActionPanel/RaiseSlider";
inline constexpr const char* kPot = "Pot";
inline constexpr const char* kWinnerText = "WinnerText";
inline constexpr const char* kCommonCards = "CommonCards";
inline constexpr const char* kPlayers = "Players";
inline constexpr const char* kLeaveButton = "LeaveButton";
// Children of a seat, found under Players/<player name>.
inline constexpr const char* kSeatCard1 = "Card1";
inline constexpr const char* kSeatCard2 = "Card2";
inline constexpr const char* kSeatChips = "Chips";
inline constexpr const char* kSeatFrame = "Frame";
inline constexpr const char* kSeatMask = "Mask";
}  // namespace table_paths

// The panel as it stands on the bot's turn.
struct PanelLook {
  std::string call_label;  // "Bet", "Call", "Raise" or "All-In"
  bool can_check = false;  // the check button can be pressed
  int32_t min_pay = 0;     // the bet slider's bounds
  int32_t max_pay = 0;
};

struct Look {
  bool at_table = false;           // the table scene is loaded and the own seat is there
  std::optional<PanelLook> panel;  // the action panel is open (the bot is on turn)
  std::vector<int> hole;           // the own cards once face up: two deck indices, else none
  std::vector<int> board;          // the community cards face up so far, in order
  bool cards_moving = false;       // a deal or reveal animation is still playing
  bool in_deal = false;            // the own seat is in the deal in play (no mask)
  int opponents = 0;               // other seats in the deal in play
  int seats = 0;                   // seats at the table, the own one included
  int32_t pot = 0;                 // the pot label
  int32_t chips = 0;               // the own chips label
  bool winner_shown = false;       // the winner text of an ended deal is up
  bool own_frame_full = false;     // the own seat is highlighted as a winner
};

// Looks at one engine's loaded table scene for the seat named `player_name`.
// Card pictures are matched to card codes by their names, as the deck names them.
Look look_at_table(platform::Engine& engine, const std::string& player_name);

// The widgets a bot presses, found by the same paths; nullptr when absent.
platform::GameObject* find_seat(platform::Scene& scene, const std::string& player_name);
template <typename T>
T* find_widget(platform::Scene& scene, const char* path) {
  platform::GameObject* o = scene.find(path);
  return o ? o->get_component<T>() : nullptr;
}

}  // namespace bot
