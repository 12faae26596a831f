// The turn engine: who may send a turn call, the three turn calls, the turn
// change, betting-round close, folds and the last seat standing, the community reveal.
#include <algorithm>

#include "platform/engine.h"
#include "platform/log.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"
#include "table/table_manager_detail.h"

namespace table {

using platform::log_debug;
using platform::log_warning;
using namespace detail;

// --- turns ---

TableManager::PlayerNumber TableManager::owner_of_seat_on_turn() const {
  auto e = entry_with_table_id(currentPlayersList, realTurnId);
  return e ? e->netId : 0;
}

// The master's turn clock (every fixed step while a deal is in play): the seat
// on turn is folded 1,200 fixed steps after the last turn change.
void TableManager::run_turn_clock() {
  timer = next_clock(timer);
  if (clock_steps(timer) >= kTurnTimeOutSteps) {
    // The fold goes through the room rather than being applied here. It carries turnNumber, so if
    // the player's own call is ordered first, accept_turn_call drops this one as stale.
    rpc_via_room("PackAndChangeTurn", turnNumber);
    // Restarts the count at once, or the next fixed step would send the fold again while the first
    // is still under way.
    timer = 0;
  }
}

// Returns the reason for refusing a pass, or an empty string when it is allowed. paidSeats holds
// one bit per table id: with the value 10 (bits 1 and 3), seat 3 may pass all-in, while seat 2 may
// not as long as a stake is owed. The range test keeps the shift valid.
std::string TableManager::check_refusal(bool isAllIn) const {
  // In the first betting round the big boot is owed; later, the stake to call.
  if (roundNumber != 1 && currentStack == 0) return {};
  if (isAllIn && realTurnId >= 0 && realTurnId < 31 && (paidSeats >> realTurnId & 1)) return {};
  return isAllIn ? "an all-in pass from a seat that has paid nothing in the deal"
                 : "a check while a stake is owed";
}

// Gate for all three turn calls; the first failed test supplies the reason. A payment may reach
// ten small boots times the round number: with SmallBootMoney at 5, round 2 allows 0 to 100. The
// limit is computed in 64 bits so that the product cannot overflow.
bool TableManager::accept_turn_call(std::string_view method, int32_t turn, PlayerNumber sender,
                                    bool master_may_send, std::optional<int32_t> amount,
                                    std::optional<bool> check) {
  std::string why;
  if (!deal_in_play() || inGameTableIds.size() < 2)
    why = "no deal in play";
  else if (turn != turnNumber)
    why = "stale turn number";
  else if (sender != owner_of_seat_on_turn() && !(master_may_send && sender == roomMaster_))
    why = "the sender does not hold the seat on turn";
  else if (const int64_t most = int64_t{10} * roundNumber * SmallBootMoney;
           amount && (*amount < 0 || *amount > most))
    why = "amount " + std::to_string(*amount) + " outside 0 to " + std::to_string(most);
  else if (check)
    why = check_refusal(*check);
  // Runs for refused calls too, because that is when the local player's payment has to be
  // returned.
  confirm_own_call(method, turn, sender, amount, check, why.empty());
  if (why.empty()) return true;
  log_warning("TableManager: {} for turn {} from player {} dropped: {}", method, turn, sender, why);
  return false;
}

void TableManager::confirm_own_call(std::string_view method, int32_t turn, PlayerNumber sender,
                                    std::optional<int32_t> amount, std::optional<bool> check,
                                    bool applied) {
  platform::net::NetClient* c = net();
  // Only the echo of the press itself settles it: the master's time-out fold
  // for the same turn is another call, and so is any other call this client
  // sent for the turn.
  if (!pendingAction_ || !c || sender != c->local_number() || pendingAction_->method != method ||
      pendingAction_->turn != turn || (amount && *amount != pendingAction_->paid) ||
      (check && *check != pendingAction_->allIn))
    return;
  // Emptied before anything else, so a repeated echo finds nothing pending and cannot refund
  // twice.
  PendingAction p = *std::exchange(pendingAction_, std::nullopt);
  if (applied) return;
  CardPlayerManager* lp = CardPlayerManager::LocalPlayerInstance(engine());
  if (!lp) return;
  if (p.paid > 0) {
    lp->change_chips(p.paid);
    log_debug("TableManager: {} chips paid back: the call came too late", p.paid);
  }
  // The earlier status returns only if the seat is still in the deal and not folded; otherwise a
  // seat folded by the time-out would look active again.
  auto e = entry_of(currentPlayersList, c->local_number());
  if (e && contains(inGameTableIds, e->tableId) && lp->myStatus != "Fold")
    lp->myStatus = p.statusBefore;
}

void TableManager::set_seat_timers_zero() {
  for (CardPlayerManager* s : seat_objects()) {
    s->timer = 0;
    if (s->timerImage) s->timerImage->set_fill_amount(0);
  }
}

// Expects turnIndex to point at the next seat already and to be within inGameTableIds. Raising
// turnNumber makes further calls for the old turn stale.
void TableManager::advance() {
  timer = 0;
  realTurnId = inGameTableIds[static_cast<size_t>(turnIndex)];
  set_seat_timers_zero();
  ++turnNumber;
}

// Moves a marker whose seat has left the deal up to the next id still in it, wrapping at
// maxPlayers_. With 8 places, marker 6 and ids 1 and 4 left, it steps through 7 and 0 to 1.
// Otherwise betting_round_close would wait for a seat that never comes on turn.
void TableManager::marker_fix_up() {
  if (inGameTableIds.empty()) return;
  for (int i = 0; i < maxPlayers_ && !contains(inGameTableIds, markerTableId); ++i)
    markerTableId = (markerTableId + 1) % maxPlayers_;
}

// A betting round ends when the turn reaches the marker, so the turn and the marker must both be
// up to date first. The number rises before AnimateCards, which picks the cards by the new round.
void TableManager::betting_round_close() {
  if (realTurnId != markerTableId) return;
  ++roundNumber;
  AnimateCards();
  currentStack = 0;
  for (CardPlayerManager* s : seat_objects()) s->resateStatus(false);
  log_debug("Game Round {}", roundNumber);
}

// Round 5 means the fourth betting round has just closed. The extra turnNumber step voids calls
// for the turn that was opened a moment ago.
void TableManager::showdown_check() {
  if (roundNumber != 5) return;
  log_debug("Game Over ");
  isRoundOver = true;
  ++turnNumber;
  GetWinner();
  play(engine(), SoundCue::winSound);
}

void TableManager::ChangeTurn(int32_t curstk, int32_t turn, const RpcInfo& info) {
  order_event([this, curstk, turn, info] {
    if (!accept_turn_call("ChangeTurn", turn, info.sender, false, curstk)) return;
    // Marks the payer before advance() moves realTurnId on to the next seat; check_refusal reads
    // this bit for a later all-in pass.
    if (realTurnId >= 0 && realTurnId < 31) paidSeats |= 1 << realTurnId;
    currentStack = curstk;
    turnIndex = (turnIndex + 1) % static_cast<int32_t>(inGameTableIds.size());
    advance();
    // The pot and privousStack take the stake before betting_round_close can set currentStack to
    // zero.
    potMoney += currentStack;
    privousStack = currentStack;
    marker_fix_up();
    betting_round_close();
    showdown_check();
    play(engine(), SoundCue::callChips);
  });
}

// A pass moves the turn on but leaves the pot, the stake and the paid bits alone.
void TableManager::CheckAndChangeTurn(bool isAllIn, int32_t turn, const RpcInfo& info) {
  order_event([this, isAllIn, turn, info] {
    if (!accept_turn_call("CheckAndChangeTurn", turn, info.sender, false, std::nullopt, isAllIn))
      return;
    if (!isAllIn) play(engine(), SoundCue::checkSound);
    turnIndex = (turnIndex + 1) % static_cast<int32_t>(inGameTableIds.size());
    advance();
    marker_fix_up();
    betting_round_close();
    showdown_check();
  });
}

// The only turn call the master may send for another player's seat, which the time-out fold
// depends on.
void TableManager::PackAndChangeTurn(int32_t turn, const RpcInfo& info) {
  order_event([this, turn, info] {
    if (!accept_turn_call("PackAndChangeTurn", turn, info.sender, true)) return;
    fold_seat_on_turn();
  });
}

void TableManager::hide_panel_and_clear_seat_timers(bool clear_panel_flags) {
  timer = 0;
  if (actionPanel) actionPanel->set_active(false);
  for (CardPlayerManager* s : seat_objects()) {
    s->timer = 0;
    if (s->timerImage) s->timerImage->set_fill_amount(0);
    if (clear_panel_flags) s->isActionPanelSet = false;
  }
}

void TableManager::fold_seat_on_turn() {
  for (CardPlayerManager* s : seat_objects()) s->OnFoldButton();
  play(engine(), SoundCue::cardFold);
  // Comes after the seats' OnFoldButton, so they run while the folding seat is still listed.
  std::erase(inGameTableIds, realTurnId);
  hide_panel_and_clear_seat_timers(true);
  ++turnNumber;
  if (inGameTableIds.size() < 2) return end_with_one_left();
  // Erasing already shifts the next seat into this index, so it is wrapped, not raised. From ids
  // 0, 2, 5, folding 2 at index 1 leaves 5 there; folding 5 at index 2 wraps to 0.
  turnIndex = turnIndex % static_cast<int32_t>(inGameTableIds.size());
  realTurnId = inGameTableIds[static_cast<size_t>(turnIndex)];
  marker_fix_up();
  betting_round_close();
  showdown_check();
}

void TableManager::end_with_one_left() {
  // A deal already over must not pay a second time, and front() below needs an entry.
  if (isRoundOver || inGameTableIds.empty()) return;
  log_debug("Game Over in Only One Player Left");
  isRoundOver = true;
  ++turnNumber;
  winTableId.push_back(inGameTableIds.front());
  if (winnerDisplayText) {
    auto e = entry_with_table_id(currentPlayersList, winTableId.front());
    winnerDisplayText->set_text("Winner is " +
                                platform::rich_text_escape(e && e->pp ? e->pp->name : ""));
  }
  OnGameOver();
  play(engine(), SoundCue::winSound);
}

// Starts only the flips of cards new to this round; round 5 brings none, as it goes straight to
// the showdown.
void TableManager::AnimateCards() {
  if (!commonCardPerent) return;
  auto reveal = [&](size_t i) {
    if (platform::GameObject* c = commonCardPerent->child(i))
      if (auto* a = c->get_component<platform::Animation>()) a->play();
  };
  if (roundNumber == 2) {
    reveal(0);
    reveal(1);
    reveal(2);
  } else if (roundNumber == 3) {
    reveal(3);
  } else if (roundNumber == 4) {
    reveal(4);
  }
}

void TableManager::SetCommonCards() {
  // At the showdown every reveal has been started: the betting rounds may
  // close faster than a flip (seats all in pass at once), and the board must
  // still show when the hands are compared.
  if (!commonCardPerent || roundNumber < 2 || roundNumber > 5) return;
  const size_t last =
      static_cast<size_t>(std::min(roundNumber, 4));  // 2 -> 0..2, 3 -> 0..3, else 0..4
  // Starts from the first card each time, so one call also fills in pictures that an earlier flip
  // has not set yet.
  for (size_t i = 0; i <= last && i < 5; ++i)
    if (platform::GameObject* c = commonCardPerent->child(i))
      if (auto* img = c->get_component<platform::Image>(); img && commonCards[i])
        img->set_picture(commonCards[i]->cardImage);
}

// Changes only the pictures; reset_table_fields puts the backs into commonCards itself.
void TableManager::show_card_backs() {
  if (!commonCardPerent || !card_back()) return;
  for (size_t i = 0; i < 5; ++i)
    if (platform::GameObject* c = commonCardPerent->child(i))
      if (auto* img = c->get_component<platform::Image>()) img->set_picture(card_back()->cardImage);
}

}  // namespace table
