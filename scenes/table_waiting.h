// The table's waiting line: tells the player why no cards come (alone at
// the table, not enough chips for the boot, a deal in play without them).
// It only reads this client's table and writes one label; it decides nothing.
#pragma once

#include <string>
#include <string_view>

#include "platform/object.h"
#include "platform/widgets.h"

namespace table {
class TableManager;
class CardPlayerManager;
}  // namespace table

namespace scenes {

inline constexpr const char* kWaitingText = "WaitingText";

// What the line says for this table and local seat; empty while a deal in
// play includes the local seat and while an ending shows its winner.
std::string waiting_line(const table::TableManager& tm, const table::CardPlayerManager* local);

// On the table scene's "WaitingText" object: rewrites its label every fixed step.
class TableWaitingLine : public platform::Behaviour {
 public:
  platform::Label* label = nullptr;  // scene

  void on_fixed_step() override;
  std::string_view class_name() const override { return "TableWaitingLine"; }
};

}  // namespace scenes
