// The game's own room client against a real poker-rooms, for tests: an
// engine and a NetClient over WebSocket per player, pumped by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/engine.h"
#include "platform/net/client.h"
#include "platform/net/ws_transport.h"

namespace rooms::testing {

using namespace std::chrono_literals;
using platform::net::NetClient;
using platform::net::NetEvent;
using platform::net::NetEventKind;
using platform::net::NetSettings;
using platform::net::PlayerNumber;
using platform::net::RoomListEntry;
using platform::net::WsTransport;
using platform::net::WsTransportOptions;

// One game client: its engine and its NetClient over WebSocket.
struct GameClient {
  std::unique_ptr<platform::Engine> engine = std::make_unique<platform::Engine>();
  std::unique_ptr<NetClient> net;
  std::vector<NetEvent> events;

  GameClient(const std::string& url, const std::string& name, WsTransportOptions options = {}) {
    NetSettings settings;
    settings.server_address = url;
    net = std::make_unique<NetClient>(
        *engine, [options] { return std::make_unique<WsTransport>(options); }, settings);
    net->add_listener([this](const NetEvent& e) { events.push_back(e); });
    net->set_player_name(name);
  }
  bool saw(NetEventKind kind) const {
    for (auto& e : events)
      if (e.kind == kind) return true;
    return false;
  }
  std::vector<std::pair<PlayerNumber, std::string>> roster() const {
    std::vector<std::pair<PlayerNumber, std::string>> out;
    for (auto& p : net->players()) out.emplace_back(p.number, p.name);
    return out;
  }
};

// Runs a frame of every client until done() holds or the bound passes.
inline bool pump_until(std::vector<GameClient*> clients, const std::function<bool()>& done,
                       std::chrono::milliseconds bound = 5s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto* c : clients) c->engine->step();
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

inline const RoomListEntry* listed(const GameClient& c, const std::string& name) {
  for (auto& r : c.net->room_list())
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace rooms::testing
