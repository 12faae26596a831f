// The end of a deal: the showdown, the winner text and payout, and the reset
// five seconds later that clears the table for the next deal.
#include <algorithm>

#include "cards/hand.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"
#include "table/table_manager_detail.h"

namespace table {

using platform::log_debug;
using namespace detail;

// Thresholds run from high to low, so the first match is the best category: 5.13 fails the test
// for 6, passes the one for 5 and reads as a flush. A negative rank, which rank_of_entry gives an
// incomplete hand, adds no text.
const char* hand_description(double rank) {
  if (rank >= 8.14) return " with Royal Flush";
  if (rank >= 8) return " with Straight Flush";
  if (rank >= 7) return " with 4 of a Kind";
  if (rank >= 6) return " with Full House";
  if (rank >= 5) return " with Flush";
  if (rank >= 4) return " with Straight";
  if (rank >= 3) return " with 3 of a Kind";
  if (rank >= 2) return " with 2 Pair";
  if (rank >= 1) return " with 1 Pair";
  if (rank >= 0) return " with High Card";
  return "";
}

// --- showdown ---

double TableManager::rank_of_entry(const PlayerDetail& e) {
  std::vector<std::string> codes;
  for (const cards::CardDetail* c : {e.card1, e.card2, commonCards[0], commonCards[1],
                                     commonCards[2], commonCards[3], commonCards[4]}) {
    // One missing or undealt card makes the whole hand unrankable. The -1 lies below the 0 that
    // winRank starts from, so such a seat neither ties nor leads.
    if (!c || c == card_back()) return -1;
    codes.push_back(c->cardValue);
  }
  return cards::Hand(std::move(codes)).getRank();
}

// Finds the best hand in one pass: a higher rank replaces the winners so far, an equal one joins
// them. With ranks 1.05, 2.1 and 2.1, the second seat displaces the first and the third is added,
// giving two ids and a text with both names.
void TableManager::GetWinner() {
  std::string text;
  for (int32_t id : inGameTableIds) {
    auto e = entry_with_table_id(currentPlayersList, id);
    if (!e) continue;
    log_debug("here rank will get ");
    const double r = rank_of_entry(*e);
    log_debug("Rank :{}", cards::rank_value_text(r));
    const std::string name = platform::rich_text_escape(e->pp ? e->pp->name : "");
    // Must stay ahead of the greater-than test: once winRank has taken r, an equality test after
    // it would add the same seat twice.
    if (r == winRank) {
      winTableId.push_back(id);
      text += " and " + name;
    }
    if (r > winRank) {
      winTableId.clear();
      winRank = r;
      text = "Winner is " + name;
      winTableId.push_back(id);
    }
    if (CardPlayerManager* s = seat_object_of(e->netId)) s->ShowCards();
    play(engine(), SoundCue::cardReveling);
  }
  text += hand_description(winRank);
  if (winnerDisplayText) winnerDisplayText->set_text(text);
  // Payment waits until every hand is compared; inside the loop above, a seat beaten later would
  // already have been paid.
  for (int32_t id : winTableId)
    if (CardPlayerManager* s = seat_for_table_id(currentPlayersList, id)) {
      if (platform::Image* f = s->frame_image()) f->set_fill_amount(1);
      s->invoke_repeating("HilightWinner", 0, 0.5);
      s->AddWinMony();
      s->isActionPanelSet = false;
    }
  schedule_start_new_round();
}

// Ends a deal without comparing hands, paying only the first id in winTableId, which
// end_with_one_left fills beforehand.
void TableManager::OnGameOver() {
  CardPlayerManager* winner =
      winTableId.empty() ? nullptr : seat_for_table_id(currentPlayersList, winTableId.front());
  for (CardPlayerManager* s : seat_objects()) {
    if (s == winner) {
      if (platform::Image* f = s->frame_image()) f->set_fill_amount(1);
      s->invoke_repeating("HilightWinner", 0, 0.5);
      s->AddWinMony();
    } else if (platform::Image* f = s->frame_image()) {
      f->set_fill_amount(0);
    }
    s->isActionPanelSet = false;
  }
  schedule_start_new_round();
}

// Cancelling first leaves a single pending reset, timed from the latest call.
void TableManager::schedule_start_new_round() {
  cancel_invoke("StartNewRound");
  invoke("StartNewRound", kStartNewRoundDelay);
}

// turnNumber is not reset here, so late calls from the finished deal do not become current again
// through a restarted count.
void TableManager::reset_table_fields() {
  winTableId.clear();
  isRoundStared = false;
  IscardsDistributed = false;
  isRoundOver = false;
  turnIndex = 0;
  timer = 0;
  potMoney = 0;
  roundNumber = 1;
  privousStack = BigBootMoney;
  currentStack = 0;
  paidSeats = 0;
  winRank = 0;
  inGameTableIds.clear();
  selectedCards.clear();
  for (auto& c : commonCards) c = card_back();
}

void TableManager::StartNewRound() {
  cancel_invoke("StartNewRound");
  play(engine(), SoundCue::cardShuffling);
  isRoundOver = false;
  if (winnerDisplayText) winnerDisplayText->set_text("");
  for (CardPlayerManager* s : seat_objects()) {
    // Without a name this stops every timed call of the seat, including the repeating
    // HilightWinner, which would otherwise run on into the next deal.
    s->cancel_invoke();
    if (platform::Image* f = s->frame_image()) {
      f->set_color(platform::Color::green());
      f->set_fill_amount(0);
    }
    s->isgetmyHand = false;
    s->resateStatus(true);
    s->ResetPlayer();
  }
  reset_table_fields();
  show_card_backs();
}

}  // namespace table
