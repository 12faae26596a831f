// Test tables: clients of one in-process room service, each with the table
// scene, a seeded card draw, its own chips and recording services.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "cards/hand.h"
#include "platform/net/codec.h"
#include "platform/net/test_world.h"
#include "scenes/table_scene.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"
#include "table/table_room_order.h"
#include "table/table_services.h"

namespace table::testing {

// The in-process transport of one client, watched by its tap.
class TapTransport final : public platform::net::Transport {
 public:
  TapTransport(platform::net::InProcessRoomService& service, std::shared_ptr<OrderTap> tap)
      : service_(service), tap_(std::move(tap)), inner_(service.make_transport(tap_->delay)) {}
  ~TapTransport() override { close(); }
  void open(const std::string& address) override { inner_->open(address); }
  void send(std::string frame) override {
    auto d = platform::net::decode_client_frame(frame);
    const bool streams_only =
        d.ok() && std::all_of(d.messages.begin(), d.messages.end(), [](auto& m) {
          return std::holds_alternative<platform::net::StreamWrite>(m);
        });
    if (!streams_only) served_by(service_.steps() + 1 + tap_->delay);
    if (d.ok())
      for (auto& m : d.messages)
        if (auto* r = std::get_if<platform::net::Rpc>(&m);
            r && r->mode == platform::net::RpcMode::via_room)
          tap_->sent.push_back(describe(r->calls));
    inner_->send(std::move(frame));
  }
  void close() override {
    // The room handles the hang-up once the frames sent before it are served.
    if (!closed_) served_by(service_.steps() + 1 + tap_->delay);
    closed_ = true;
    inner_->close();
  }
  bool poll(platform::net::TransportEvent& ev) override {
    if (!inner_->poll(ev)) return false;
    if (ev.kind == platform::net::TransportEvent::frame) {
      auto d = platform::net::decode_server_frame(ev.data);
      for (auto& m : d.messages)
        if (!std::holds_alternative<platform::net::StreamEvent>(m))
          tap_->received.push_back(describe(m)), tap_->messages.push_back(m);
    }
    return true;
  }

 private:
  void served_by(int64_t step) { tap_->last_served = std::max(tap_->last_served, step); }
  platform::net::InProcessRoomService& service_;
  std::shared_ptr<OrderTap> tap_;
  std::unique_ptr<platform::net::Transport> inner_;
  bool closed_ = false;
};

struct TablePlayer {
  platform::net::NetTestWorld::Client* client = nullptr;
  std::shared_ptr<OrderTap> tap;
  RecordingAccount account;
  RecordingFeedback feedback;
  std::string name;

  platform::Engine& engine() const { return *client->engine; }
  platform::net::NetClient& net() const { return *client->net; }
  TableManager* tm() const { return TableManager::Instance(engine()); }
  CardPlayerManager* seat() const { return CardPlayerManager::LocalPlayerInstance(engine()); }
  int32_t chips() const { return engine().prefs().get_int("Chips"); }
};

struct TableOptions {
  int max_players = 8;
  platform::net::Value type = std::string("100");
  bool seat_template = true;
  bool recording_account = true;                      // false: the scene's own account link reports
  bool recording_feedback = true;                     // false: the scene's sound manager plays
  std::function<void(platform::Engine&)> setup = {};  // on each new engine, before the menu loads
};

class TableWorld {
 public:
  explicit TableWorld(TableOptions o = {}) : options_(std::move(o)) {}

  // A client with its chips, connected and in the room with the table loaded.
  TablePlayer& add(const std::string& name, int32_t chips, int delay = 0, uint64_t seed = 1) {
    auto p = std::make_unique<TablePlayer>();
    p->name = name;
    TablePlayer* raw = p.get();
    p->tap = std::make_shared<OrderTap>();
    p->tap->delay = delay;
    taps_.push_back(p->tap);
    order_.add(p->tap);
    auto c = std::make_unique<platform::net::NetTestWorld::Client>();
    c->engine = std::make_unique<platform::Engine>();
    platform::Engine& e = *c->engine;
    e.register_scene("Menu", [](platform::Scene&) {});
    if (options_.seat_template) scenes::register_seat_template(e);
    e.register_scene(scenes::kTableScene, scenes::build_table_scene);
    e.prefs().set_int("Chips", chips);
    e.set_random(std::make_unique<platform::SeededRandom>(seed));
    if (options_.recording_account) install_service<AccountReporter>(e, raw->account);
    if (options_.recording_feedback) install_service<FeedbackPlayer>(e, raw->feedback);
    if (options_.setup) options_.setup(e);
    e.load_scene("Menu");
    c->net = std::make_unique<platform::net::NetClient>(
        e, [this, tap = p->tap] { return std::make_unique<TapTransport>(world_.service(), tap); });
    p->client = c.get();
    world_.clients().push_back(std::move(c));
    players_.push_back(std::move(p));
    auto& net = raw->net();
    net.set_auto_sync_scene(true);
    net.set_player_name(name);
    net.connect("0.9");
    world_.step_until(
        [&] { return net.state() == platform::net::ClientState::connected_to_master; });
    if (!room_made_) {
      platform::net::RoomOptions ro;
      ro.max_players = static_cast<uint8_t>(options_.max_players);
      ro.props["type"] = options_.type;
      ro.lobby_props = {"type"};
      net.create_room("Poker Table 1", ro);
      world_.step_until([&] { return net.in_room(); });
      net.load_scene_synced(scenes::kTableScene);
      room_made_ = true;
    } else {
      net.join_room("Poker Table 1");
    }
    return *raw;
  }
  // Adds and steps until the table has seated the player everywhere.
  TablePlayer& seat(const std::string& name, int32_t chips, int delay = 0, uint64_t seed = 1) {
    TablePlayer& p = add(name, chips, delay, seed);
    step_until([&] { return all_seated(); }, 2000);
    return p;
  }

  bool all_seated() const {
    for (auto& p : players_) {
      TableManager* tm = p->tm();
      if (!tm || tm->awaiting_sync()) return false;
      for (auto& q : players_)
        if (!q->net().in_room() || !tm->entry_of(tm->newPlayersList, q->net().local_number()))
          return false;
    }
    return true;
  }

  // Every delivery the room has made apart from streams has been applied by
  // every client: all clients stand at the same place in the room's order.
  bool order_settled() const {
    int64_t served = -1;
    int delay = 0;
    for (auto& t : taps_) {
      served = std::max(served, t->last_served);
      delay = std::max(delay, t->delay);
    }
    // Clients last polled before the service's latest step.
    if (world_service_steps() - 1 < served + delay) return false;
    if (skipped_) return false;
    for (auto& p : players_)
      if (p->net().holding_deliveries()) return false;
    return true;
  }

  // Every engine runs one frame (a stalled one skips it), then the service one tick.
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      skipped_ = false;
      for (auto& c : world_.clients()) {
        auto it = stalls_.find(c.get());
        if (it != stalls_.end() && it->second > 0) {
          --it->second;
          skipped_ = true;
          continue;
        }
        c->engine->step();
      }
      world_.service().step();
    }
  }
  bool step_until(const std::function<bool()>& done, int max_steps = 5000) {
    return platform::net::step_until([this] { step(); }, done, max_steps);
  }
  // The client's engine runs no frame for `steps` steps; it then takes what
  // arrived meanwhile in one poll.
  void stall(TablePlayer& p, int steps) { stalls_[p.client] = steps; }
  int stalled(const TablePlayer& p) const {
    auto it = stalls_.find(p.client);
    return it == stalls_.end() ? 0 : it->second;
  }
  int64_t service_steps() const { return world_service_steps(); }
  void seconds(double s) { world_.step(static_cast<int>(s * 50 + 0.5)); }

  // The process of a client ends (its connection drops).
  void crash(TablePlayer& p) {
    stalls_.erase(p.client);
    world_.remove_client(*p.client);
    std::erase_if(players_, [&](auto& q) { return q.get() == &p; });
  }
  void forget(TablePlayer& p) {
    std::erase_if(players_, [&](auto& q) { return q.get() == &p; });
  }
  // The player asks to leave: it is out of players() at once, and stays in
  // leavers() applying the room's order until the room confirms the leave.
  void leave(TablePlayer& p) {
    p.tm()->LeaveRoom();
    auto it =
        std::find_if(players_.begin(), players_.end(), [&](auto& q) { return q.get() == &p; });
    leavers_.push_back(std::move(*it));
    players_.erase(it);
  }
  std::vector<std::unique_ptr<TablePlayer>>& leavers() { return leavers_; }
  // The leavers whose leave the room has confirmed, handed over.
  std::vector<std::unique_ptr<TablePlayer>> take_departed() {
    std::vector<std::unique_ptr<TablePlayer>> out;
    for (auto& p : leavers_)
      if (!p->net().in_room()) out.push_back(std::move(p));
    std::erase(leavers_, nullptr);
    return out;
  }

  std::vector<std::unique_ptr<TablePlayer>>& players() { return players_; }
  TablePlayer& operator[](size_t i) { return *players_[i]; }
  platform::net::NetTestWorld& net_world() { return world_; }
  // The room's order, merged from every client's connection (see RoomOrder::update).
  RoomOrder& order() { return order_; }

 private:
  platform::net::NetTestWorld world_;
  std::vector<std::unique_ptr<TablePlayer>> players_;
  std::vector<std::unique_ptr<TablePlayer>> leavers_;
  int64_t world_service_steps() const {
    return const_cast<platform::net::NetTestWorld&>(world_).service().steps();
  }

  TableOptions options_;
  bool room_made_ = false;
  std::vector<std::shared_ptr<OrderTap>> taps_;
  RoomOrder order_;
  std::map<const platform::net::NetTestWorld::Client*, int> stalls_;
  bool skipped_ = false;  // some engine ran no frame in the latest step
};

inline std::string seat_text(const PlayerList& l) {
  std::string s;
  for (auto& e : l)
    s += std::to_string(e->netId) + "@" + std::to_string(e->tableId) + "@" +
         (e->card1 ? e->card1->cardValue : "-") + "@" + (e->card2 ? e->card2->cardValue : "-") +
         "$";
  return s;
}

// The table as the comparison sees it, one line per field: everything a
// player can see or that decides a later step. A newcomer is not told the
// winners of a deal that had ended when it joined (`winners` false).
inline std::vector<std::string> table_view(TablePlayer& p, bool winners = true) {
  auto& t = *p.tm();
  auto ids = [](const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t x : v) s += std::to_string(x) + " ";
    return s;
  };
  std::string board;
  for (auto* c : t.commonCards) board += (c ? c->cardValue : "-") + " ";
  // The master's own wait before a deal is not the table's.
  const bool started = t.isRoundStared && !t.is_invoking("OnNewRound");
  return {
      "pot " + std::to_string(t.potMoney),
      "turn number " + std::to_string(t.turnNumber),
      "turn " + std::to_string(t.realTurnId) + " at " + std::to_string(t.turnIndex),
      "round " + std::to_string(t.roundNumber),
      "marker " + std::to_string(t.markerTableId),
      "boots " + std::to_string(t.smallbootTableId) + " " + std::to_string(t.bigBootTableId),
      "stakes " + std::to_string(t.currentStack) + " " + std::to_string(t.privousStack) +
          ", paid " + std::to_string(t.paidSeats),
      "flags " + std::to_string(started) + std::to_string(t.IscardsDistributed) +
          std::to_string(t.isRoundOver),
      "in deal " + ids(t.inGameTableIds),
      "table ids " + ids(t.tableIds),
      "seated " + seat_text(t.newPlayersList),
      "current " + seat_text(t.currentPlayersList),
      "board " + board,
      winners ? "winners " + ids(t.winTableId) + "rank " + cards::rank_value_text(t.winRank)
              : "winners (not told)",
      winners ? "winner text '" + (t.winnerDisplayText ? t.winnerDisplayText->text() : "") + "'"
              : "winner text (not told)",
  };
}

inline std::string dump(TableWorld& w, TablePlayer& p, size_t order_tail) {
  std::string s = "client " + p.name + " (player " + std::to_string(p.net().local_number()) +
                  ", master " + std::to_string(p.net().master_number()) + ", delay " +
                  std::to_string(p.tap->delay) + ", last served " +
                  std::to_string(p.tap->last_served) + ", stalled " + std::to_string(w.stalled(p)) +
                  ", service at " + std::to_string(w.service_steps()) + ")\n";
  if (!p.tm())
    return s + "  no table (scene " +
           (p.engine().scene() ? p.engine().scene()->name() : std::string()) + ")\n";
  for (auto& line : table_view(p)) s += "  " + line + "\n";
  s += "  seat objects:";
  for (CardPlayerManager* o : p.tm()->seat_objects())
    s += " " + std::to_string(o->owner_number()) + (o->isElegible ? "e" : "") + ":" +
         std::to_string(o->myChips);
  s += "\n  room order, last deliveries:\n";
  auto& r = p.tap->received;
  for (size_t i = r.size() > order_tail ? r.size() - order_tail : 0; i < r.size(); ++i)
    s += "    " + std::to_string(i) + " " + r[i] + "\n";
  return s;
}

inline std::string dump_all(TableWorld& w) {
  std::string s;
  for (auto& p : w.players()) {
    s += dump(w, *p, 60) + "  chips " + std::to_string(p->chips()) + ", changes";
    for (int32_t c : p->account.chipChanges) s += " " + std::to_string(c);
    s += "\n";
  }
  return s;
}

// At a settled point every client holds the same table (but the winners
// for those `not_told` them). Empty when alike, else a dump of a pair that differs.
inline std::string differences(TableWorld& w,
                               const std::function<bool(TablePlayer&)>& not_told = {}) {
  TablePlayer* ref = nullptr;
  for (auto& p : w.players()) {
    if (!p->tm() || p->tm()->awaiting_sync())
      return p->name + " has no synced table\n" + dump_all(w);
    if (!ref && !(not_told && not_told(*p))) ref = p.get();
  }
  for (auto& p : w.players()) {
    const bool told = !(not_told && not_told(*p));
    if (ref && table_view(*p, told) != table_view(*ref, told))
      return "tables differ\n" + dump(w, *ref, 40) + dump(w, *p, 40);
  }
  return {};
}

// Every client has a deal in play.
inline bool dealt(TableWorld& w) {
  for (auto& p : w.players())
    if (!p->tm()->deal_in_play()) return false;
  return true;
}

inline TablePlayer* on_turn(TableWorld& w) {
  const auto owner = w[0].tm()->owner_of_seat_on_turn();
  for (auto& p : w.players())
    if (p->net().local_number() == owner) return p.get();
  return nullptr;
}

// Two clients (delays 1 and 2) and their first deal; `p` is the seat on
// turn, its panel open.
inline void deal_two_and_open_the_panel(TableWorld& w, TablePlayer*& p, uint64_t seed = 4) {
  w.add("a", 5000, 1, seed);
  w.add("b", 5000, 2, seed);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 1000));
  p = on_turn(w);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(w.step_until([&] { return p->seat()->isActionPanelSet; }, 50));
}

// The seat on turn pays `amount` (0: checks) once its panel is open; steps until all applied it.
inline void act(TableWorld& w, int32_t amount, bool fold = false) {
  TablePlayer* p = on_turn(w);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(w.step_until([&] { return p->seat()->isActionPanelSet; }, 50));
  const int32_t turn = p->tm()->turnNumber;
  if (fold)
    p->tm()->OnFoldButton();
  else if (amount == 0)
    p->tm()->OnCheckButton(false);
  else {
    p->tm()->raiseSlider->set_value(static_cast<float>(amount));
    p->tm()->OncallButton();
  }
  ASSERT_TRUE(w.step_until(
      [&] {
        for (auto& q : w.players())
          if (q->tm()->turnNumber == turn) return false;
        return true;
      },
      50));
}

}  // namespace table::testing
