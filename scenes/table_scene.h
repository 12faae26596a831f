// The table scene "Table" and the seat template "Player".
//
// Seat anchors are generated: layout b (1 to 4) serves up to n = 2b players
// and holds eight arrangements, arrangement j for a local player at table id
// j; its anchor for table id i sits on an ellipse round the table centre, at
// an angle clockwise from the bottom, so every client shows its own seat at
// the bottom and the others round it in table-id order:
//   - i and j both below n: ((i - j) mod n) * 360 / n degrees, so the seats a
//     layout is meant for spread evenly round the table;
//   - j below n, i not: ((i - j) mod 8) * 45 + 22.5 degrees, between those;
//   - j not below n: ((i - j) mod 8) * 45 degrees;
//   x = rx(b) * sin(angle), y = -ry(b) * cos(angle),
//   rx(b) = 4 + b, ry(b) = max(3, 2 + b / 2) (larger tables spread wider;
//   never so flat that the seat across the table sits on the pot).
#pragma once

#include "platform/engine.h"

namespace scenes {

inline constexpr const char* kTableScene = "Table";
inline constexpr const char* kSeatTemplate = "Player";
inline constexpr int kLayouts = 4;
inline constexpr int kTableIds = 8;

platform::Vec3 anchor_position(int layout, int arrangement, int table_id);

// Registers the seat template and the table scene on the engine.
void register_table_scene(platform::Engine& engine);
// The table scene's objects (what the registered builder runs).
void build_table_scene(platform::Scene& scene);
// Only the seat template (a scene may be built without it to show the error).
void register_seat_template(platform::Engine& engine);

}  // namespace scenes
