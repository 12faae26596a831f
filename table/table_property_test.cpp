// The property run: seeded random play at tables of 4, 6 and 8 seats with
// boots from 100 to 1,000: honest presses, sleepy seats the master's clock
// folds, forced time-outs crossing late presses, joins, leaves, crashes,
// stalled clients, the whole table replaced at once by a newcomer, and calls
// no honest client sends. At every quiet point every client's table must be
// the same, and the same as the reference model's; every device must hold the
// chips the room's order gives it. It prints how often each path was taken.
//
// TABLE_PROPERTY_RUNS (4), TABLE_PROPERTY_FIRST (first seed, 1000),
// TABLE_PROPERTY_STEPS (6000) and TABLE_PROPERTY_MAX_DELAY (3 service steps
// each way) widen the run; TABLE_PROPERTY_LOG=debug shows every table's log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/log.h"
#include "table/table_reference_model.h"
#include "table/table_test_world.h"

namespace table {
namespace {

using platform::net::PlayerNumber;
using testing::TablePlayer;
using testing::TableWorld;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// How often each path was taken, by name, summed over the runs.
using Paths = std::map<std::string, int64_t>;

constexpr int kTableSizes[] = {4, 6, 8};

class PropertyRun {
 public:
  PropertyRun(uint64_t seed, int steps, int max_delay, Paths& paths)
      : seed_(seed),
        steps_(steps),
        maxDelay_(max_delay),
        paths_(paths),
        rnd_(seed),
        size_(kTableSizes[seed % 3]),
        boot_(rnd_.uniform_int(100, 1000)),
        w_({.max_players = size_, .type = std::to_string(boot_)}),
        model_(size_, boot_) {}

  // Plays the run; the first fault ends it, described.
  std::string run() {
    ++paths_["runs at a table of " + std::to_string(size_)];
    ++paths_[boot_ < 400   ? "runs with a boot of 100 to 399"
             : boot_ < 700 ? "runs with a boot of 400 to 699"
                           : "runs with a boot of 700 to 1000"];
    // Odd runs replace their whole table once, at a random step; even runs
    // let one seat sleep through a turn, which the master's clock folds.
    sweepAt_ = seed_ % 2 ? rnd_.uniform_int(steps_ / 4, steps_ * 3 / 4) : -1;
    sleepAt_ = seed_ % 2 ? 0 : rnd_.uniform_int(3, 12);
    const int start = rnd_.uniform_int(2, size_);
    for (int i = 0; i < start; ++i) join();
    for (step_ = 0; step_ < steps_; ++step_) {
      play_seats();
      time_outs();
      membership();
      craft_call();
      if (rnd_.uniform_int(0, 300) == 0 && !w_.players().empty()) {
        TablePlayer& p = pick();
        const int steps = rnd_.uniform_int(5, 120);
        if (w_.stalled(p) == 0) {  // a sweep's stall lasts until the sweep ends
          w_.stall(p, steps);
          ++paths_["stalled clients"];
        }
      }
      w_.step();
      if (std::string e = after_step(); !e.empty()) return where() + e;
    }
    using C = model::ModelCounts;
    static const std::pair<const char*, int C::*> counted[] = {
        {"deals dealt", &C::deals},
        {"deals dropped at the unit (fewer than two seats left)", &C::dealsDropped},
        {"showdowns", &C::showdowns},
        {"split pots", &C::splits},
        {"deals ended by a fold", &C::foldOuts},
        {"deals ended by a departure off turn", &C::leaveOuts},
        {"seats on turn folded by their departure", &C::foldsOnTurnByLeave},
        {"seats off turn leaving a deal", &C::leavesOffTurn},
        {"betting rounds closed", &C::roundsClosed},
        {"payments of a whole stack (all in)", &C::allIns},
        {"all-in passes", &C::allInPasses},
        {"folds by the master's clock", &C::masterFolds},
        {"fresh tables (a newcomer became master before its sync)", &C::freshTables},
    };
    const C& c = model_.counts();
    for (auto& [name, field] : counted) paths_[name] += c.*field;
    for (auto& [why, n] : c.dropped) paths_["calls dropped: " + why] += n;
    for (auto& [at, kind] : crafted_)
      ++paths_["crafted calls never ordered (their sender crashed, or the run ended): " + kind];
    return {};
  }

 private:
  // --- the generator ---

  TablePlayer& pick() {
    return w_[static_cast<size_t>(rnd_.uniform_int(0, static_cast<int>(w_.players().size()) - 1))];
  }
  static bool synced(const TablePlayer& p) {
    return p.tm() && p.seat() && !p.tm()->awaiting_sync() && p.net().in_room();
  }
  TablePlayer* master() {
    for (auto& p : w_.players())
      if (p->net().is_master() && synced(*p)) return p.get();
    return nullptr;
  }
  bool any_in_deal() {
    for (auto& p : w_.players())
      if (synced(*p) && p->tm()->deal_in_play()) return true;
    return false;
  }
  const char* role(TablePlayer& p) {
    if (p.net().is_master()) return "the master";
    if (synced(p) && p.tm()->deal_in_play() &&
        p.tm()->owner_of_seat_on_turn() == p.net().local_number())
      return "the seat on turn";
    return "another seat";
  }

  TablePlayer& join() {
    // Some bring less than the big boot: they sit out, and soon go.
    const int32_t bb = 2 * boot_;
    const int32_t chips =
        rnd_.uniform_int(0, 9) == 0 ? rnd_.uniform_int(0, bb - 1) : bb * rnd_.uniform_int(1, 25);
    TablePlayer& p = w_.add("p" + std::to_string(named_++), chips, rnd_.uniform_int(0, maxDelay_),
                            rnd_.next_u64());
    brought_[&p] = chips;
    if (step_ >= 0) {
      ++paths_[std::string("joins ") + (model_.deal_in_play() ? "during a deal"
                                        : model_.ended()      ? "after an ending, before the reset"
                                                              : "between deals")];
    }
    return p;
  }

  void play_seats() {
    for (auto& p : w_.players()) {
      TableManager* tm = p->tm();
      CardPlayerManager* seat = p->seat();
      if (!synced(*p) || !seat->isActionPanelSet || tm->awaiting_echo() || !tm->deal_in_play())
        continue;
      if (tm->owner_of_seat_on_turn() != p->net().local_number()) continue;
      if (std::pair{p.get(), tm->turnNumber} != lastOpened_) {
        lastOpened_ = {p.get(), tm->turnNumber};
        // Half the turns wait until every client has applied the order, so
        // that the table between two turns is compared.
        waitForQuiet_ = rnd_.uniform_int(0, 1) == 0;
        if (++opened_ == sleepAt_) {
          // This seat does not act: the master's clock folds it.
          sleeper_ = {p.get(), tm->turnNumber};
        }
      }
      if (sleeper_ == std::pair{p.get(), tm->turnNumber}) continue;
      if (waitForQuiet_ && !quiet_) continue;
      if (rnd_.uniform_int(0, 3) != 0) continue;
      const int a = rnd_.uniform_int(0, 9);
      if (a == 0) {
        tm->OnFoldButton();
      } else if (a < 4 && tm->currentStack == 0 && tm->roundNumber > 1) {
        tm->OnCheckButton(false);
      } else {
        // A slider in whole chips, anywhere between its bounds.
        auto* sl = tm->raiseSlider;
        const float lo = sl->min_value(), hi = sl->max_value();
        sl->set_value(std::round(lo + (hi - lo) * static_cast<float>(rnd_.uniform_int(0, 4)) / 4));
        tm->OncallButton();
      }
    }
    if (sleeper_.first && sleeper_.first->tm() &&
        sleeper_.first->tm()->turnNumber != sleeper_.second) {
      ++paths_["seats that slept through their turn"];
      sleeper_ = {};
    }
  }

  void time_outs() {
    TablePlayer* m = master();
    if (!m || rnd_.uniform_int(0, 400) != 0 || sleeper_.first) return;
    if (m->tm()->deal_in_play()) ++paths_["forced time-outs"];
    m->tm()->timer = TableManager::kTurnTimeOut;
    clock_.owner = nullptr;  // the clock jumped: follow it afresh
  }

  // A crash loses what its client never polled; keep the room's order
  // readable from the clients still playing (the sweep breaks it on purpose).
  bool order_readable_without(const TablePlayer& gone) {
    for (auto& p : w_.players())
      if (p.get() != &gone && !w_.order().anchored(*p->tap)) return false;
    return true;
  }

  void membership() {
    if ((sweepAt_ >= 0 && step_ >= sweepAt_) || sweepNewcomer_) return sweep();
    // Joins come more often while a deal is in play, where they are rarer,
    // and to a table where fewer than two seats can pay the big boot.
    int eligible = 0;
    for (auto& p : w_.players()) eligible += p->chips() >= 2 * boot_;
    if (rnd_.uniform_int(0, eligible < 2    ? 150
                            : any_in_deal() ? 250
                                            : 700) == 0 &&
        static_cast<int>(w_.players().size()) < size_)
      join();
    // A player who cannot pay the big boot any more soon goes (one stays, or the room would close).
    for (auto& p : w_.players())
      if (w_.players().size() > 1 && synced(*p) && !p->tm()->deal_in_play() &&
          p->chips() < 2 * boot_ && rnd_.uniform_int(0, 150) == 0) {
        w_.leave(*p);
        ++paths_["leaves of a player short of the big boot"];
        break;
      }
    if (rnd_.uniform_int(0, 900) != 0 || w_.players().size() < 2) return;
    TablePlayer& p = pick();
    if (!synced(p)) return;
    const std::string r = role(p);
    if (rnd_.uniform_int(0, 1) == 0) {
      // A leave settles the seat's own pending press first.
      w_.leave(p);
      ++paths_["leaves of " + r];
    } else if (!p.tm()->awaiting_echo() && order_readable_without(p)) {
      crash(p);
      ++paths_["crashes of " + r];
    }
  }

  // Its process ends: forget every pointer to it.
  void crash(TablePlayer& p) {
    forget(p);
    w_.crash(p);
  }
  void forget(const TablePlayer& p) {
    brought_.erase(&p);
    numbers_.erase(&p);
    if (sleeper_.first == &p) sleeper_ = {};
    if (lastOpened_.first == &p) lastOpened_ = {};
    if (clock_.owner == &p) clock_.owner = nullptr;
    pendingResets_.erase(const_cast<TablePlayer*>(&p));
  }

  // Every client at the table stops polling; a newcomer joins; then all of
  // them go at once (crashed or leaving), before any gave it the table.
  void sweep() {
    if (!sweepNewcomer_) {
      if (static_cast<int>(w_.players().size()) >= size_ || w_.players().empty()) return;
      for (auto& p : w_.players()) w_.stall(*p, 1 << 30);
      sweepNewcomer_ = &join();
      return;
    }
    if (!sweepNewcomer_->net().in_room()) return;
    std::vector<TablePlayer*> old;
    for (auto& p : w_.players())
      if (p.get() != sweepNewcomer_) old.push_back(p.get());
    for (TablePlayer* p : old) {
      if (rnd_.uniform_int(0, 2) == 0 && p->tm()) {
        w_.stall(*p, 0);
        w_.leave(*p);
      } else {
        crash(*p);
      }
    }
    sweepNewcomer_ = nullptr;
    sweepAt_ = -1;
    ++paths_["sweeps: every seat gone at once as a newcomer joins"];
  }

  // --- calls no honest client sends ---

  void craft_call() {
    if (rnd_.uniform_int(0, 100) != 0 || w_.players().empty()) return;
    const int k = rnd_.uniform_int(0, 7);
    // The calls of kinds 1 to 4 come from the seat on turn, as its own table shows it.
    TablePlayer* on_turn = nullptr;
    for (auto& q : w_.players())
      if (synced(*q) && q->tm()->deal_in_play() &&
          q->tm()->owner_of_seat_on_turn() == q->net().local_number())
        on_turn = q.get();
    TablePlayer& p = k >= 1 && k <= 4 ? (on_turn ? *on_turn : pick()) : pick();
    if (!synced(p) || p.net().leaving()) return;
    TableManager& t = *p.tm();
    const PlayerNumber me = p.net().local_number();
    const bool onTurn = t.deal_in_play() && t.owner_of_seat_on_turn() == me;
    const bool owed = t.roundNumber == 1 || t.currentStack != 0;
    const int32_t turn = t.turnNumber;
    using platform::net::Call;
    std::vector<Call> calls;
    std::string kind;
    switch (k) {
      case 0:  // a seat not on turn acts
        if (!t.deal_in_play() || onTurn) return;
        kind = "a seat not on turn acts";
        if (rnd_.uniform_int(0, 1))
          calls = {t.call("ChangeTurn", t.privousStack, turn)};
        else
          calls = {t.call("CheckAndChangeTurn", false, turn)};
        break;
      case 1:  // the seat on turn pays more than the betting round allows, or less than nothing
        if (!onTurn) return;
        kind = "a payment outside the limit";
        calls = {t.call("ChangeTurn",
                        rnd_.uniform_int(0, 1)
                            ? 10 * t.roundNumber * t.SmallBootMoney + rnd_.uniform_int(1, 100)
                            : -rnd_.uniform_int(1, 100),
                        turn)};
        break;
      case 2:  // a check while a stake is owed
        if (!onTurn || !owed) return;
        kind = "a check while a stake is owed";
        calls = {t.call("CheckAndChangeTurn", false, turn)};
        break;
      case 3:  // an all-in pass from a seat that has paid nothing
        if (!onTurn || !owed || (t.paidSeats >> t.realTurnId & 1)) return;
        kind = "an all-in pass from a seat that has paid nothing";
        calls = {t.call("CheckAndChangeTurn", true, turn)};
        break;
      case 4:  // an old or a future turn number
        if (!onTurn) return;
        kind = "a stale turn number";
        calls = {t.call("ChangeTurn", t.privousStack,
                        rnd_.uniform_int(0, 1) ? turn - rnd_.uniform_int(1, 3) : turn + 1)};
        break;
      case 5:  // master-only calls from a non-master, refused also by their content
        if (p.net().is_master()) return;
        kind = "a master's call from a non-master";
        switch (rnd_.uniform_int(0, 2)) {
          case 0:
            calls = {t.call("AddNewPlayer", std::string("9999@0"))};
            break;
          case 1:
            calls = {
                t.call("syncPlayerList", std::string("0@1@")),
                t.call("DistributeCards", std::string("0@1@2$1@1@3$"), 0, std::string("4@5@6@7@8")),
                t.call("FirstTurn")};
            break;
          default:
            calls = {t.call("FirstTurn")};
            break;
        }
        break;
      case 6:  // a turn call between deals
        if (t.deal_in_play()) return;
        kind = "a turn call with no deal in play";
        calls = {t.call("PackAndChangeTurn", turn)};
        break;
      default:  // arguments of the wrong kinds
        kind = "arguments of the wrong kinds";
        calls = {t.call("ChangeTurn", std::string("200"), turn)};
        break;
    }
    // Known by its place among the units its client sent: an honest press
    // may read the same.
    const size_t at = p.tap->sent.size();
    t.send_unit(platform::net::RpcMode::via_room, calls);
    if (p.tap->sent.size() != at + 1) return;
    crafted_[{p.tap.get(), at}] = kind;
    ++paths_["crafted calls sent: " + kind];
  }

  // --- following the room's order ---

  std::string where() const {
    return "seed " + std::to_string(seed_) + " step " + std::to_string(step_) + " (table of " +
           std::to_string(size_) + ", boot " + std::to_string(boot_) + "): ";
  }

  std::string feed_model() {
    auto& order = w_.order();
    std::string error;
    if (!order.update(error)) return error;
    if (!started_ && !order.entries().empty()) {
      started_ = true;
      model_.start_created(1, "p0");
    }
    if (order.generation() != generation_) return {};
    for (; fed_ < order.entries().size(); ++fed_) {
      const auto& e = order.entries()[fed_];
      auto crafted = crafted_.end();
      if (auto* r = std::get_if<platform::net::RpcEvent>(&e.msg))
        crafted = crafted_.find(sent_as(r->sender, testing::describe(r->calls)));
      const int before = model_.total_dropped();
      const bool following = model_.known();
      const bool was_ended = model_.ended();
      model_.apply(e.msg);
      if (model_.ended() && !was_ended) endedAt_ = fed_;
      if (crafted != crafted_.end() && following) {
        // Each is wrong whenever the room orders it: every table must drop it.
        if (model_.total_dropped() == before)
          return "the crafted call " + e.text + " (" + crafted->second + ") was applied\n" +
                 model_.describe() + order_tail();
        ++paths_["crafted calls dropped: " + crafted->second];
        crafted_.erase(crafted);
      }
    }
    return model_.fault().empty() ? ""
                                  : "the reference model: " + model_.fault() + "\n" +
                                        model_.describe() + testing::dump_all(w_);
  }

  // Which of its sender's units a call of the order is: the next one the
  // sender sent with these calls (the room keeps each sender's order).
  std::pair<const testing::OrderTap*, size_t> sent_as(PlayerNumber sender,
                                                      const std::string& calls) {
    for (auto& [tap, n] : tapNumbers_)
      if (n == sender) {
        size_t& next = nextSent_[tap];
        for (size_t i = next; i < tap->sent.size(); ++i)
          if (tap->sent[i] == calls) {
            next = i + 1;
            return {tap, i};
          }
      }
    return {nullptr, 0};
  }

  // The room's order as merged, its last entries.
  std::string order_tail(size_t n = 16) {
    const auto& e = w_.order().entries();
    std::string s = "  the room's order, last entries:\n";
    for (size_t i = e.size() > n ? e.size() - n : 0; i < e.size(); ++i)
      s += "    " + std::to_string(i) + " " + e[i].text + "\n";
    return s;
  }

  // A client still playing whose join no client still playing received
  // starts the order again: from the oldest connection that joined after
  // the order's last known part (it may have gone since), so that nothing
  // after the gap is missed.
  std::string restart_if_needed() {
    auto& order = w_.order();
    bool gap = false;
    for (auto& p : w_.players()) gap |= order.player_of(*p->tap) != 0 && !order.anchored(*p->tap);
    if (!gap) return {};
    PlayerNumber known = 0;
    for (auto& [tap, n] : tapNumbers_)
      if (order.anchored(*tap)) known = std::max(known, n);
    const testing::OrderTap* oldest = nullptr;
    PlayerNumber n = 0;
    for (auto& [tap, number] : tapNumbers_)
      if (number > known && !order.anchored(*tap) && (!oldest || number < n)) {
        oldest = tap;
        n = number;
      }
    if (!oldest) return {};
    const auto joined = order.restart_from(*oldest);
    generation_ = order.generation();
    fed_ = 0;
    model_.start_unknown(joined.players, joined.master, n,
                         testing::RoomOrder::synced_before_master(*oldest, n));
    ++paths_["order read again from a newcomer (all who saw its join crashed)"];
    return feed_model();
  }

  // Each client clears the table five seconds after it applied an ending.
  // The run holds those timers until the last client has applied it and
  // then lets them run out together, so that every quiet point compares
  // tables in the same phase: the ended state, then the cleared one.
  void hold_resets() {
    if (!model_.ended()) {
      // A newcomer told of an ending the others have cleared already clears its table with them.
      for (auto& p : w_.players())
        if (synced(*p) && p->tm()->start_new_round_pending()) {
          p->tm()->StartNewRound();
          ++paths_["resets run with the others' (a stall or a late sync had moved them)"];
        }
      pendingResets_.clear();
      return;
    }
    std::set<TablePlayer*> pending;
    bool added = false, behind = false, cleared = false;
    for (auto& p : w_.players()) {
      if (!synced(*p)) continue;
      const bool past = w_.order().position(*p->tap) > endedAt_;
      behind |= !past;
      if (p->tm()->start_new_round_pending()) {
        pending.insert(p.get());
        added |= !pendingResets_.count(p.get());
      } else if (past && !p->tm()->IscardsDistributed) {
        cleared = true;
      }
    }
    if (cleared) {
      // Its clock lost steps to a stall, or it learnt of the ending after the
      // others cleared their tables: it clears its own now, with them.
      for (TablePlayer* p : pending) {
        p->tm()->StartNewRound();
        ++paths_["resets run with the others' (a stall or a late sync had moved them)"];
      }
      pendingResets_.clear();
      if (!behind) model_.reset();
      return;
    }
    if (behind || added)
      for (TablePlayer* p : pending) {
        p->tm()->cancel_invoke("StartNewRound");
        p->tm()->invoke("StartNewRound", TableManager::kStartNewRoundDelay);
      }
    pendingResets_ = pending;
  }

  // The master's clock: one step per fixed step since the last turn change,
  // the fold on the 1,200th.
  std::string check_clock() {
    TablePlayer* m = master();
    if (!m || !m->tm()->isThisMasterTable || !m->tm()->deal_in_play()) {
      clock_.owner = nullptr;
      return {};
    }
    const TableManager& t = *m->tm();
    const int64_t now = m->engine().step_count();
    const int32_t steps = TableManager::clock_steps(t.timer);
    if (clock_.owner != m || clock_.turn != t.turnNumber) {
      clock_ = {m, t.turnNumber, steps, now};
      return {};
    }
    // One step per fixed step; at 1,200 the fold goes out and the clock starts from 0.
    constexpr int64_t out = TableManager::kTurnTimeOutSteps;
    const int64_t elapsed = now - clock_.at;
    const int64_t first = std::max<int64_t>(1, out - clock_.base);
    const int64_t want = elapsed < first ? clock_.base + elapsed : (elapsed - first) % out;
    if (steps == want) {
      if (want == 0) ++paths_["natural time-outs: the fold sent on the 1,200th fixed step"];
      return {};
    }
    return m->name + "'s clock shows " + std::to_string(steps) + " steps; " + std::to_string(want) +
           " fixed steps have passed since the turn changed\n";
  }

  std::string after_step() {
    for (auto it = brought_.begin(); it != brought_.end();)
      if (PlayerNumber n = it->first->net().local_number()) {
        model_.set_brought(n, it->second);
        numbers_[it->first] = n;
        tapNumbers_[it->first->tap.get()] = n;
        it = brought_.erase(it);
      } else {
        ++it;
      }
    if (std::string e = feed_model(); !e.empty()) return e;
    hold_resets();
    if (std::string e = check_clock(); !e.empty()) return e;
    for (auto* list : {&w_.players(), &w_.leavers()})
      for (auto& p : *list)
        if (synced(*p) && p->seat()->myStatus == "All-In" && p->tm()->actionPanel->active_self())
          return "all-in seat of " + p->name + " was asked to act\n" + testing::dump_all(w_);
    // A join the room refused (it was full: leavers and crashed clients
    // still held their places) leaves the player out of the room.
    for (auto& p : w_.players())
      if (!p->net().in_room() && p->net().state() != platform::net::ClientState::joining &&
          !w_.order().player_of(*p->tap)) {
        ++paths_["joins refused: the room was full"];
        crash(*p);
        break;
      }
    for (auto& p : w_.take_departed()) {
      ++paths_["departures confirmed by the room"];
      if (std::string e = chips_of(*p); !e.empty()) return "departed " + e;
      forget(*p);
    }
    // Streams settle some steps after the last change of any seat's values.
    std::string seats;
    bool stalled = false;
    for (auto& p : w_.players()) {
      stalled |= w_.stalled(*p) > 0;
      if (synced(*p))
        seats += std::to_string(p->seat()->myChips) + p->seat()->myStatus +
                 std::to_string(p->seat()->isElegible) + " ";
    }
    stable_ = seats == lastSeats_ && !stalled ? stable_ + 1 : 0;
    lastSeats_ = seats;
    quiet_ = w_.order_settled() && w_.leavers().empty();
    if (!quiet_) return {};
    return at_quiet_point();
  }

  static std::string changes(TablePlayer& p) {
    std::string s;
    for (int32_t c : p.account.chipChanges) s += " " + std::to_string(c);
    return s;
  }

  // A newcomer whose table came after the deal's ending is not told its
  // winners (nor is any newcomer told the best hand rank value).
  bool not_told(TablePlayer& p) {
    const TableManager& t = *p.tm();
    if (!t.isRoundOver) return false;
    for (auto& m : p.tap->messages)
      if (auto* r = std::get_if<platform::net::RpcEvent>(&m))
        for (auto& c : r->calls)
          if (c.method == "SyncFirstTime" && c.args.size() == 5)
            if (auto* f = std::get_if<std::string>(&c.args[3]))
              if (auto fig = table_messages::read_table_figures(*f))
                return fig->isRoundOver && fig->turnNumber == t.turnNumber;
    return false;
  }

  std::string chips_of(TablePlayer& p) {
    auto n = numbers_.find(&p);
    if (!model_.known() || n == numbers_.end()) return {};
    ++paths_["devices checked to the chip against the room's order"];
    if (p.chips() == model_.chips_of(n->second)) return {};
    return p.name + " (player " + std::to_string(n->second) + ") holds " +
           std::to_string(p.chips()) + " chips; the room's order gives it " +
           std::to_string(model_.chips_of(n->second)) + "\n  the order: brought " +
           std::to_string(model_.chips_of(n->second) - model_.chips_moved(n->second)) + ", " +
           model_.history_of(n->second) + "\n  the device:" + changes(p) + "\n" + model_.describe();
  }

  // --- quiet points ---

  std::string at_quiet_point() {
    // A table changes only by a delivery or its own timer: each point once.
    std::string point;
    for (auto& p : w_.players())
      point += std::to_string(p->tap->received.size()) +
               (p->tm() && p->tm()->timer_pending() ? "t" : "") + " ";
    const bool seats_settled = stable_ >= 8 + 2 * maxDelay_;
    if (point == lastPoint_ && (!seats_settled || point == lastSeatPoint_)) return {};
    const bool fresh_point = point != lastPoint_;
    lastPoint_ = point;
    if (fresh_point) {
      if (std::string e = restart_if_needed(); !e.empty()) return e;
      if (std::string diff = testing::differences(w_, [&](TablePlayer& p) { return not_told(p); });
          !diff.empty())
        return diff;
      ++paths_["quiet points: every table the same"];
      if (w_.players().size() == 1) ++paths_["quiet points with one player left alone"];
      if (std::string e = against_model(); !e.empty()) return e + testing::dump_all(w_);
      for (auto& p : w_.players())
        if (std::string e = chips_of(*p); !e.empty()) return e + testing::dump_all(w_);
      if (model_.balance() != 0)
        return "the model's chips do not balance: " + std::to_string(model_.balance()) + "\n";
      for (auto& p : w_.players()) {
        if (p->chips() < 0 || p->tm()->potMoney < 0)
          return p->name + " holds negative chips\n" + testing::dump_all(w_);
        for (CardPlayerManager* s : p->tm()->seat_objects())
          if (s->myChips < 0)
            return p->name + " shows negative chips for a seat\n" + testing::dump_all(w_);
      }
    }
    if (seats_settled && point != lastSeatPoint_) {
      lastSeatPoint_ = point;
      if (std::string e = compare_seats(); !e.empty()) return e + testing::dump_all(w_);
    }
    return {};
  }

  std::string against_model() {
    if (!model_.known()) {
      // Learn the table between deals, where every client holds the same one.
      TablePlayer& p = *w_.players().front();
      const TableManager& t = *p.tm();
      if (t.IscardsDistributed) return {};
      std::map<PlayerNumber, int32_t> seats;
      for (auto& e : t.newPlayersList) seats[e->netId] = e->tableId;
      model_.adopt(seats, t.turnNumber, t.smallbootTableId, t.bigBootTableId, t.markerTableId,
                   t.realTurnId);
      for (auto& q : w_.players())
        if (numbers_.count(q.get()))
          model_.set_brought(numbers_[q.get()], q->chips() - model_.chips_moved(numbers_[q.get()]));
      ++paths_["tables learnt by the model after the order was read again"];
      return {};
    }
    const model::Expected want = model_.expected();
    for (auto& p : w_.players()) {
      const TableManager& t = *p->tm();
      model::Expected got;
      got.potMoney = t.potMoney;
      got.turnNumber = t.turnNumber;
      got.realTurnId = t.realTurnId;
      got.turnIndex = t.turnIndex;
      got.roundNumber = t.roundNumber;
      got.markerTableId = t.markerTableId;
      got.smallbootTableId = t.smallbootTableId;
      got.bigBootTableId = t.bigBootTableId;
      got.isRoundStared = t.isRoundStared && !t.is_invoking("OnNewRound");
      got.IscardsDistributed = t.IscardsDistributed;
      got.isRoundOver = t.isRoundOver;
      got.inGameTableIds = t.inGameTableIds;
      got.winTableId = t.winTableId;
      got.winRank = t.winRank;
      got.winnerText = t.winnerDisplayText->text();
      for (size_t i = 0; i < 5; ++i)
        got.board[i] = cards::deck_index_of(t.commonCards[i] ? t.commonCards[i]->cardValue : "");
      got.currentStack = t.currentStack;
      got.privousStack = t.privousStack;
      got.paidSeats = t.paidSeats;
      for (auto& e : t.newPlayersList) got.seats[e->netId] = e->tableId;
      if (not_told(*p)) {
        got.winTableId = want.winTableId;
        got.winRank = want.winRank;
        got.winnerText = want.winnerText;
      }
      if (got == want) continue;
      return p->name + "'s table differs from the reference model:\n" + model_.describe() +
             "  model: " + view(want) + "\n  table: " + view(got) + "\n" + order_tail();
    }
    ++paths_["quiet points: every table as the reference model says"];
    if (model_.ended()) ++paths_["quiet points in the ended state"];
    return {};
  }

  static std::string view(const model::Expected& e) {
    auto ids = [](const std::vector<int32_t>& v) {
      std::string s;
      for (int32_t x : v) s += std::to_string(x) + " ";
      return s;
    };
    std::string s =
        "pot " + std::to_string(e.potMoney) + ", turn number " + std::to_string(e.turnNumber) +
        ", turn " + std::to_string(e.realTurnId) + " at " + std::to_string(e.turnIndex) +
        ", round " + std::to_string(e.roundNumber) + ", marker " + std::to_string(e.markerTableId) +
        ", boots " + std::to_string(e.smallbootTableId) + " " + std::to_string(e.bigBootTableId) +
        ", flags " + std::to_string(e.isRoundStared) + std::to_string(e.IscardsDistributed) +
        std::to_string(e.isRoundOver) + ", in deal " + ids(e.inGameTableIds) + ", winners " +
        ids(e.winTableId) + "rank " + cards::rank_value_text(e.winRank) + " '" + e.winnerText +
        "', stakes " + std::to_string(e.currentStack) + " " + std::to_string(e.privousStack) +
        " paid " + std::to_string(e.paidSeats) + ", board";
    for (int c : e.board) s += " " + std::to_string(c);
    s += ", seats";
    for (auto& [n, t] : e.seats) s += " " + std::to_string(n) + "@" + std::to_string(t);
    return s;
  }

  // Each client's seat objects: owner, table id, chips and status shown, the
  // same everywhere once the owners' streams have arrived, and the chips
  // those of the owner's device.
  std::string compare_seats() {
    std::string ref;
    for (auto& p : w_.players()) {
      std::map<PlayerNumber, std::string> seats;
      for (CardPlayerManager* s : p->tm()->seat_objects())
        seats[s->owner_number()] = std::to_string(s->myTableID) + " " + s->chips_label()->text() +
                                   " '" + s->status_label()->text() + "'";
      std::string text;
      for (auto& [n, s] : seats) text += std::to_string(n) + ": " + s + "; ";
      if (ref.empty()) ref = text;
      if (text != ref)
        return "seat objects differ:\n  " + w_.players().front()->name + ": " + ref + "\n  " +
               p->name + ": " + text + "\n";
      for (auto& q : w_.players()) {
        CardPlayerManager* mine = p->tm()->seat_object_of(q->net().local_number());
        if (!mine || mine->chips_label()->text() != std::to_string(q->chips()))
          return p->name + " shows " + (mine ? mine->chips_label()->text() : "no seat") +
                 " chips for " + q->name + ", whose device holds " + std::to_string(q->chips()) +
                 "\n";
      }
    }
    ++paths_["quiet points: every client's seat objects the same and true"];
    return {};
  }

  struct Clock {
    TablePlayer* owner = nullptr;
    int32_t turn = 0;
    int32_t base = 0;
    int64_t at = 0;
  };

  uint64_t seed_;
  int steps_, maxDelay_;
  Paths& paths_;
  platform::SeededRandom rnd_;
  int size_;
  int32_t boot_;
  TableWorld w_;
  model::ReferenceTable model_;
  int step_ = -1;
  int named_ = 0;
  std::map<const TablePlayer*, int32_t> brought_;
  std::map<const TablePlayer*, PlayerNumber> numbers_;
  // Crafted units by their client's connection and place among its sent units.
  std::map<std::pair<const testing::OrderTap*, size_t>, std::string> crafted_;
  std::map<const testing::OrderTap*, PlayerNumber> tapNumbers_;
  std::map<const testing::OrderTap*, size_t> nextSent_;
  bool started_ = false;
  size_t fed_ = 0;
  int generation_ = 0;
  std::set<TablePlayer*> pendingResets_;
  size_t endedAt_ = 0;  // the order's entry that ended the deal
  std::string lastPoint_, lastSeatPoint_, lastSeats_;
  int stable_ = 0;
  Clock clock_;
  int opened_ = 0, sleepAt_ = 0;
  bool waitForQuiet_ = false, quiet_ = false;
  std::pair<TablePlayer*, int32_t> lastOpened_{}, sleeper_{};
  int sweepAt_ = -1;
  TablePlayer* sweepNewcomer_ = nullptr;
};

TEST(TableProperty, RandomPlayKeepsOneTableOnEveryClientAsTheModelSaysAndLosesNoChip) {
  const int runs = env_int("TABLE_PROPERTY_RUNS", 4);
  const int first = env_int("TABLE_PROPERTY_FIRST", 1000);
  const int steps = env_int("TABLE_PROPERTY_STEPS", 6000);
  const int max_delay = env_int("TABLE_PROPERTY_MAX_DELAY", 3);
  if (const char* level = std::getenv("TABLE_PROPERTY_LOG")) platform::set_console_log_level(level);
  Paths paths;
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    const auto seed = static_cast<uint64_t>(first + i);
    if (std::string fault = PropertyRun(seed, steps, max_delay, paths).run(); !fault.empty()) {
      ADD_FAILURE() << fault;
      ++failed;
    }
  }
  if (failed == 0) {
    EXPECT_GT(paths["deals dealt"], 0);
  }
  std::printf("property run: %d runs from seed %d, %d steps each, delays 0 to %d, %d failed\n",
              runs, first, steps, max_delay, failed);
  for (auto& [path, n] : paths)
    std::printf("  %s: %lld\n", path.c_str(), static_cast<long long>(n));
}

}  // namespace
}  // namespace table
