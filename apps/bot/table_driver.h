// Plays the own seat of one client's table scene as a person would: it looks
// at the screen (table_look.h), waits its think delay once its action panel
// opens, works out its equity from the cards it can see, and presses the
// panel's controls. It also keeps the tally of the deals it saw: played,
// won and ended. Driven by an engine poller, so it acts between the
// engine's network poll and the frame's fixed steps, on the engine clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/bot/strategy.h"
#include "apps/bot/table_look.h"
#include "platform/engine.h"
#include "platform/random.h"

namespace bot {

struct PlaySettings {
  Style style = Style::tight;
  double think_seconds = 1.5;  // engine seconds between the panel opening and the press
  double think_spread = 0.5;   // +- share of think_seconds, drawn anew each turn
  int samples = 3000;          // Monte Carlo samples per decision
  int look_every = 5;          // frames between two looks at the table (a glance every 0.1 s)
  uint64_t seed = 1;
};

struct DealTally {
  int played = 0;  // deals in which the own seat was dealt in
  int won = 0;     // deals whose winners included the own seat
  int ended = 0;   // deal endings seen at the table, played or not
  int turns = 0;   // presses made
};

// The cards a decision was made from (what the bot saw), for the record.
struct DecisionRecord {
  std::vector<int> hole;
  std::vector<int> board;
  int opponents = 0;
  double equity = 0;
  Decision decision;
};

class TableDriver {
 public:
  TableDriver(platform::Engine& engine, std::string player_name, PlaySettings settings);
  ~TableDriver();
  TableDriver(const TableDriver&) = delete;
  TableDriver& operator=(const TableDriver&) = delete;

  const DealTally& tally() const { return tally_; }
  // What the latest glance saw (the tally has counted it).
  const Look& last_look() const { return last_; }
  const std::vector<DecisionRecord>& decisions() const { return decisions_; }
  void set_player_name(std::string n) { name_ = std::move(n); }
  // Called once per deal ending seen, after the tally counts it.
  std::function<void(const Look&)> on_deal_ended;
  // Stops pressing (the panel then times out, as for a player who walked away).
  void set_paused(bool p) { paused_ = p; }

  // One look and, when due, one press; run by the poller every look_every frames.
  void tick();

 private:
  void act(const Look& look);

  platform::Engine& engine_;
  std::string name_;
  PlaySettings settings_;
  platform::SeededRandom rng_;
  int poller_ = 0;
  std::optional<double> act_at_;  // engine time of the press, while the panel is open
  bool was_open_ = false;
  bool was_in_deal_ = false;
  bool was_winner_ = false;
  bool was_shown_ = false;
  bool paused_ = false;
  int64_t frame_ = 0;
  DealTally tally_;
  Look last_;
  std::vector<DecisionRecord> decisions_;
};

}  // namespace bot
