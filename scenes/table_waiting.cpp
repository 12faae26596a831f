/*
 * Works out the table's waiting line and keeps its label up to date. waiting_line returns at the
 * first case that applies, so the order of its checks decides what a player reads when several
 * hold at once.
 */
#include "scenes/table_waiting.h"

#include <algorithm>

#include "table/card_player_manager.h"
#include "table/table_manager.h"

namespace scenes {

std::string waiting_line(const table::TableManager& tm, const table::CardPlayerManager* local) {
  if (!local || tm.awaiting_sync()) return "";
  if (tm.isRoundOver) {
    // The ending names its winner; one who sat down after it sees no name.
    const bool named = tm.winnerDisplayText && !tm.winnerDisplayText->text().empty();
    return named ? "" : "Waiting for the next deal";
  }
  if (tm.deal_in_play()) {
    const auto& in = tm.inGameTableIds;
    if (std::find(in.begin(), in.end(), local->myTableID) != in.end()) return "";
    return "Waiting for the next deal";
  }
  // Checked after the deal in play, so a player short of chips reads "Waiting for the next deal"
  // during a deal and the amount needed only between deals.
  if (!local->isElegible)
    return "You need " + std::to_string(tm.BigBootMoney) + " chips to play at this table";
  int eligible = 0;  // linear in the seats; at most 8
  for (const table::CardPlayerManager* s : tm.seat_objects()) eligible += s->isElegible;
  if (eligible < 2) return "Waiting for other players to join";
  return "The next deal starts in a moment";
}

void TableWaitingLine::on_fixed_step() {
  if (!label) return;
  table::TableManager* tm = table::TableManager::Instance(engine());
  std::string line =
      tm ? waiting_line(*tm, table::CardPlayerManager::LocalPlayerInstance(engine())) : "";
  // The label is written only when the text differs, so an unchanged line costs just a comparison
  // each step.
  if (line != label->text()) label->set_text(std::move(line));
}

}  // namespace scenes
