#include "apps/bot/bot_runner.h"

#include <algorithm>
#include <thread>

#include "cards/fast_evaluator.h"
#include "platform/log.h"

namespace bot {

using Clock = std::chrono::steady_clock;

namespace {
// A bot let in to press play that has no table after this long frees the gate.
constexpr auto kJoinGate = std::chrono::seconds(3);
}  // namespace

void BotRunner::add(std::unique_ptr<Bot> bot) {
  Bot* b = bot.get();
  b->on_deal_ended = [this](Bot& who, const Look&) {
    last_ending_frame_ = frames_;
    const std::string table = who.table_name();
    // The first bot of this process at the table speaks for it.
    for (auto& other : bots_)
      if (other->at_table() && other->table_name() == table) {
        if (other.get() != &who) return;
        break;
      }
    const int deal = ++deals_of_table_[table];
    // The line waits a moment so that every bot has taken its winnings.
    const auto delay = std::chrono::duration<double>(1.0 / std::max(0.01, settings_.speed));
    lines_.push_back(
        {Clock::now() + std::chrono::duration_cast<Clock::duration>(delay), table, deal});
  };
  bots_.push_back(std::move(bot));
}

void BotRunner::step_all() {
  gate_play();
  for (auto& b : bots_) {
    if (b->retired()) b->allow_play(false);
    b->step();
    // The balance a bot brings to its first table is where its count starts.
    if (!start_chips_.count(b.get()) && b->at_table()) start_chips_[b.get()] = b->chips();
  }
  ++frames_;
}

// One bot at a time presses play, so the room lists the others see already
// hold the table it made or joined.
void BotRunner::gate_play() {
  if (joining_) {
    const bool seated = std::any_of(bots_.begin(), bots_.end(),
                                    [&](auto& b) { return b.get() == joining_ && b->at_table(); });
    if (seated || Clock::now() - joining_since_ > kJoinGate) {
      joining_ = nullptr;
      gate_free_since_ = Clock::now();
    }
  }
  for (auto& b : bots_) {
    const bool wants = !b->at_table() && (b->menu_step() == MenuStep::ready ||
                                          b->menu_step() == MenuStep::play_pressed);
    if (!joining_ && wants && b->menu_step() == MenuStep::ready) {
      // Wait until this bot's lobby shows every table the others sit at.
      bool current = true;
      std::map<std::string, int> seated;
      for (auto& o : bots_)
        if (o->at_table()) ++seated[o->table_name()];
      for (auto& [table, n] : seated) {
        // A table this process has filled needs no listing (lists may leave full rooms out).
        if (n >= b->options().seats) continue;
        bool listed = false;
        for (auto& r : b->client().net().room_list())
          if (r.name == table) listed = r.players >= n || r.players >= r.max_players;
        current = current && listed;
      }
      if (current || Clock::now() - gate_free_since_ > kJoinGate) {
        joining_ = b.get();
        joining_since_ = Clock::now();
      }
    }
    b->allow_play(b.get() == joining_);
  }
}

void BotRunner::print_progress() {
  const auto now = Clock::now();
  for (auto it = lines_.begin(); it != lines_.end();) {
    if (it->due > now) {
      ++it;
      continue;
    }
    std::string line = fmt::format("{}: deal {}", it->table, it->deal);
    for (auto& b : bots_)
      if (b->last_table() == it->table) {
        const DealTally t = b->tally();
        line += fmt::format(" | {} {} chips ({} played, {} won)", b->name(), b->chips(), t.played,
                            t.won);
      }
    if (settings_.out) {
      std::fprintf(settings_.out, "%s\n", line.c_str());
      std::fflush(settings_.out);
    }
    it = lines_.erase(it);
  }
}

bool BotRunner::all_done() const {
  if (settings_.deals <= 0) return false;
  return std::all_of(bots_.begin(), bots_.end(),
                     [&](auto& b) { return b->tally().ended >= settings_.deals; });
}

std::vector<BotSummary> BotRunner::run(const std::atomic<bool>& stop_requested,
                                       const std::function<void()>& after_frame) {
  const double rate =
      bots_.empty() ? 50 : settings_.speed / bots_.front()->client().engine().fixed_delta();
  const auto dt =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const auto started = Clock::now();
  // The evaluator's tables are built once, before anyone sits down, not at a
  // bot's first decision in the middle of a deal.
  cards::FastEvaluator::instance();
  last_ending_frame_ = frames_;
  const double frame_seconds =
      bots_.empty() ? 0.02 : bots_.front()->client().engine().fixed_delta();
  auto next = Clock::now();
  bool finishing = false;
  std::optional<Clock::time_point> drain_from;

  auto loop_once = [&] {
    const auto now = Clock::now();
    if (now < next) {
      // A load run reads the sockets between frames; a plain run just waits.
      if (settings_.between_frames) settings_.between_frames();
      const auto nap = settings_.between_frames ? std::chrono::microseconds(500)
                                                : std::chrono::microseconds(2000);
      std::this_thread::sleep_for(std::min<Clock::duration>(next - now, nap));
      return;
    }
    step_all();
    if (after_frame) after_frame();
    print_progress();
    next += dt;
    if (Clock::now() - next > std::chrono::milliseconds(250)) next = Clock::now();
  };

  for (;;) {
    const bool deadline =
        settings_.seconds > 0 &&
        Clock::now() - started >= std::chrono::duration<double>(settings_.seconds);
    // Counted on the game clock: a loop that falls behind must not look idle.
    const bool idle =
        settings_.idle_seconds > 0 &&
        static_cast<double>(frames_ - last_ending_frame_) * frame_seconds > settings_.idle_seconds;
    if (!finishing && idle && settings_.out)
      std::fprintf(settings_.out, "no deal has ended for %.0f seconds; stopping\n",
                   settings_.idle_seconds);
    if (!finishing && (stop_requested || deadline || idle || all_done())) finishing = true;
    if (finishing && !drain_from) {
      // Each bot leaves at a deal's end, never inside one: chips in a pot belong to its winner.
      for (auto& b : bots_)
        if (!b->retired() && b->may_leave()) b->retire();
      const bool gone = std::all_of(bots_.begin(), bots_.end(),
                                    [](auto& b) { return b->retired() && !b->at_table(); });
      if (gone) drain_from = Clock::now();
    }
    if (drain_from) {
      const bool drained =
          std::all_of(bots_.begin(), bots_.end(), [](auto& b) { return b->outbox_empty(); });
      if (drained ||
          Clock::now() - *drain_from > std::chrono::duration<double>(settings_.drain_seconds))
        break;
    }
    loop_once();
  }
  // Lines still waiting are printed now.
  for (auto& l : lines_) l.due = Clock::now();
  print_progress();
  return summary();
}

std::vector<BotSummary> BotRunner::summary() {
  std::vector<BotSummary> summaries;
  int64_t start = 0, end = 0;
  int played = 0, won = 0;
  FILE* out = settings_.out ? settings_.out : fopen("/dev/null", "w");
  std::fprintf(out, "summary:\n");
  for (auto& b : bots_) {
    auto it = start_chips_.find(b.get());
    BotSummary s{b->name(), b->last_table(), it == start_chips_.end() ? b->chips() : it->second,
                 b->chips(), b->tally()};
    std::fprintf(out,
                 "  %s at %s: %d deals played, %d won (%d ended at the table), chips %d -> %d%s\n",
                 s.name.c_str(), s.table.empty() ? "no table" : s.table.c_str(), s.tally.played,
                 s.tally.won, s.tally.ended, s.chips_start, s.chips_end,
                 b->outbox_empty() ? "" : " (chip changes still waiting for the account service)");
    start += s.chips_start;
    end += s.chips_end;
    played += s.tally.played;
    won += s.tally.won;
    summaries.push_back(std::move(s));
  }
  std::fprintf(out, "  %zu bots: %d deals played, %d won, chips %lld -> %lld\n", bots_.size(),
               played, won, static_cast<long long>(start), static_cast<long long>(end));
  std::fflush(out);
  if (out != settings_.out) fclose(out);
  return summaries;
}

}  // namespace bot
