// Many bots in one process: each its own client and engine, all stepped on
// this one thread by one real-time loop. The loop runs the engines' fixed
// steps at `speed` times real time (tests and load runs go faster than a
// person would; the table's logic is the same at any speed), lets the bots
// press play now one at a time so that they fill one table before making the
// next, prints one progress line per deal and table, and stops cleanly: on
// request it lets every deal in play end, waits for the chip changes to
// reach the account service, then lets the clients go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/bot/bot.h"

namespace bot {

struct RunSettings {
  double speed = 1;           // engine seconds per wall second
  int deals = 0;              // stop once every bot has seen this many deal endings; 0: no limit
  double seconds = 0;         // stop after this many wall seconds; 0: no limit
  double drain_seconds = 15;  // at most this long for the outboxes at the end (wall)
  // Stop when no bot has seen a deal end for this many game seconds (a table
  // whose chips all went to one seat deals no more); 0: never.
  double idle_seconds = 0;
  FILE* out = stdout;                    // progress lines and the summary
  std::function<void()> between_frames;  // run while the loop waits for the next frame
};

struct BotSummary {
  std::string name, table;
  int32_t chips_start = 0, chips_end = 0;
  DealTally tally;
};

class BotRunner {
 public:
  explicit BotRunner(RunSettings settings) : settings_(settings) {}
  void add(std::unique_ptr<Bot> bot);
  std::vector<std::unique_ptr<Bot>>& bots() { return bots_; }

  // Runs until the settings or stop_requested end it; after_frame runs after
  // each round of frames. Returns the summary it printed.
  std::vector<BotSummary> run(const std::atomic<bool>& stop_requested,
                              const std::function<void()>& after_frame = {});
  // Frames stepped per bot so far.
  int64_t frames() const { return frames_; }

 private:
  void step_all();
  void gate_play();
  void print_progress();
  bool all_done() const;
  std::vector<BotSummary> summary();

  struct PendingLine {
    std::chrono::steady_clock::time_point due;
    std::string table;
    int deal = 0;
  };

  RunSettings settings_;
  std::vector<std::unique_ptr<Bot>> bots_;
  std::map<const Bot*, int32_t> start_chips_;
  std::vector<PendingLine> lines_;
  std::map<std::string, int> deals_of_table_;
  const Bot* joining_ = nullptr;  // the bot let in to press play, until it sits down
  std::chrono::steady_clock::time_point joining_since_{};
  std::chrono::steady_clock::time_point gate_free_since_ = std::chrono::steady_clock::now();
  int64_t frames_ = 0;
  int64_t last_ending_frame_ = 0;  // frames_ when a bot last saw a deal end
};

}  // namespace bot
