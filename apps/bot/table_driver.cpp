/*
 * Turns repeated looks at the table into tally counts and at most one press per tick. Each tick
 * compares the new look with flags kept from the previous one, so a state that lasts many looks
 * counts once. An open panel arms a delay, and once it has run out with the cards at rest, act
 * estimates the equity, asks decide and works the controls.
 */
#include "apps/bot/table_driver.h"

#include <algorithm>

#include "cards/equity.h"
#include "platform/log.h"

namespace bot {

namespace p = table_paths;

TableDriver::TableDriver(platform::Engine& engine, std::string player_name, PlaySettings settings)
    : engine_(engine), name_(std::move(player_name)), settings_(settings), rng_(settings.seed) {
  // The callback holds this, so the destructor must remove it, and the engine must outlive the
  // driver.
  poller_ = engine_.add_poller([this] { tick(); });
}

TableDriver::~TableDriver() {
  engine_.remove_poller(poller_);
}

// With look_every at 5, calls 0, 5 and 10 look and the rest return early. At 1 or less each call
// looks, and the modulo is never reached with a zero divisor.
void TableDriver::tick() {
  // Everything a bot waits for on screen lasts far longer than a glance apart.
  if (settings_.look_every > 1 && frame_++ % settings_.look_every != 0) return;
  const Look look = look_at_table(engine_, name_);
  last_ = look;
  if (!look.at_table) {
    act_at_.reset();
    was_open_ = was_in_deal_ = was_winner_ = was_shown_ = false;
    return;
  }
  if (look.in_deal && !was_in_deal_) ++tally_.played;
  if (look.own_frame_full && !was_winner_) ++tally_.won;
  was_in_deal_ = look.in_deal;
  was_winner_ = look.own_frame_full;
  if (look.winner_shown && !was_shown_) {
    ++tally_.ended;
    if (on_deal_ended) on_deal_ended(look);
  }
  was_shown_ = look.winner_shown;

  const bool open = look.panel.has_value();
  if (!open) {
    act_at_.reset();
    was_open_ = false;
    return;
  }
  // act clears act_at_ after its attempt, so a panel that is still open at the next look gets a
  // newly drawn delay.
  if (!was_open_ || !act_at_)
    act_at_ = engine_.time() + think_delay(settings_.think_seconds, settings_.think_spread, rng_);
  was_open_ = true;
  // A person waits for the cards to land before deciding.
  if (paused_ || engine_.time() < *act_at_ || look.cards_moving || look.hole.size() != 2) return;
  act(look);
}

void TableDriver::act(const Look& look) {
  platform::Scene& scene = *engine_.scene();
  const PanelLook& panel = *look.panel;
  // Even 22 opponents fit one 52-card deck: 2 own cards, 5 on the board and 44 others make 51,
  // while 23 would need 53.
  const int opponents = std::clamp(look.opponents, 1, 22);
  // Takes one draw from rng_ however many samples are set, so the sample count does not shift its
  // later draws.
  platform::SeededRandom sampler(rng_.next_u64());
  const double equity =
      cards::estimate_equity(look.hole, look.board, opponents, settings_.samples, sampler).equity;

  Situation s;
  s.equity = equity;
  s.opponents = opponents;
  s.pot = look.pot;
  s.min_pay = panel.min_pay;
  s.max_pay = panel.max_pay;
  s.can_check = panel.can_check;
  s.chips = look.chips;
  s.all_in_only = panel.call_label == "All-In" && panel.min_pay == panel.max_pay;
  const Decision d = decide(s, settings_.style, rng_);
  // Recorded before the press, so a refused press leaves a record too, and the records can
  // outnumber tally_.turns.
  decisions_.push_back({look.hole, look.board, opponents, equity, d});

  bool pressed = false;
  switch (d.kind) {
    case Decision::pay:
      if (auto* slider = find_widget<platform::Slider>(scene, p::kRaiseSlider)) {
        slider->set_value(static_cast<float>(d.amount));
        if (auto* b = find_widget<platform::Button>(scene, p::kCallButton)) pressed = b->click();
      }
      break;
    case Decision::check:
      if (auto* b = find_widget<platform::Button>(scene, p::kCheckButton)) pressed = b->click();
      break;
    case Decision::fold:
      if (auto* b = find_widget<platform::Button>(scene, p::kFoldButton)) pressed = b->click();
      break;
  }
  act_at_.reset();
  if (pressed) {
    ++tally_.turns;
  } else {
    // The control would not take the press; look again after another think.
    platform::log_warning("bot {}: the panel did not take the press", name_);
  }
}

}  // namespace bot
