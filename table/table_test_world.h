// Test tables: clients of one in-process room service, each with the table
// scene, a seeded card draw, its own chips and recording services.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/net/test_world.h"
#include "scenes/table_scene.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"
#include "table/table_services.h"

namespace table::testing {

struct TablePlayer {
  platform::net::NetTestWorld::Client* client = nullptr;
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
};

class TableWorld {
 public:
  explicit TableWorld(TableOptions o = {}) : options_(std::move(o)) {}

  // A client with its chips, connected and in the room with the table loaded.
  TablePlayer& add(const std::string& name, int32_t chips, int delay = 0, uint64_t seed = 1) {
    auto p = std::make_unique<TablePlayer>();
    p->name = name;
    TablePlayer* raw = p.get();
    const bool templ = options_.seat_template;
    p->client = &world_.add_client(delay, [&, raw, templ](platform::Engine& e) {
      e.register_scene("Menu", [](platform::Scene&) {});
      if (templ) scenes::register_seat_template(e);
      e.register_scene(scenes::kTableScene, scenes::build_table_scene);
      e.prefs().set_int("Chips", chips);
      e.set_random(std::make_unique<platform::SeededRandom>(seed));
      install_service<AccountReporter>(e, raw->account);
      install_service<FeedbackPlayer>(e, raw->feedback);
      e.load_scene("Menu");
    });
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

  void step(int n = 1) { world_.step(n); }
  bool step_until(const std::function<bool()>& done, int max_steps = 5000) {
    return world_.step_until(done, max_steps);
  }
  void seconds(double s) { world_.step(static_cast<int>(s * 50 + 0.5)); }

  // The process of a client ends (its connection drops).
  void crash(TablePlayer& p) {
    world_.remove_client(*p.client);
    std::erase_if(players_, [&](auto& q) { return q.get() == &p; });
  }
  void forget(TablePlayer& p) {
    std::erase_if(players_, [&](auto& q) { return q.get() == &p; });
  }

  std::vector<std::unique_ptr<TablePlayer>>& players() { return players_; }
  TablePlayer& operator[](size_t i) { return *players_[i]; }
  platform::net::NetTestWorld& net_world() { return world_; }

 private:
  TableOptions options_;
  platform::net::NetTestWorld world_;
  std::vector<std::unique_ptr<TablePlayer>> players_;
  bool room_made_ = false;
};

}  // namespace table::testing
