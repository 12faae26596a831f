// Test clients: GameClients on one in-process room service, each with its
// own fake HTTP transport and memory store, stepped in lockstep (every
// engine one frame, then the service one tick).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/client/game_client.h"
#include "platform/http/fake_transport.h"
#include "platform/net/inprocess.h"
#include "platform/net/test_world.h"
#include "platform/random.h"

namespace client::testing {

inline constexpr const char* kTestApi = "https://accounts.test/RududIzez/API/api.php";

struct TestClient {
  platform::FakeTransport http;
  std::unique_ptr<GameClient> client;

  platform::Engine& engine() { return client->engine(); }
  platform::net::NetClient& net() { return client->net(); }
  platform::PrefStore& prefs() { return engine().prefs(); }
  // The posts whose "method" field is the given one, oldest first.
  std::vector<size_t> posts_of(std::string_view method) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < http.posts().size(); ++i)
      if (http.posts()[i].field("method") == method) out.push_back(i);
    return out;
  }
};

class ClientWorld {
 public:
  // setup runs on the new client before it starts (e.g. to sign it in).
  TestClient& add(uint64_t seed = 1, const std::function<void(TestClient&)>& setup = {}) {
    auto c = std::make_unique<TestClient>();
    ClientSettings s;
    s.accounts_url = "https://accounts.test";
    ClientParts parts = ClientParts::in_memory(
        [this] {
          ++connections_;
          return service_.make_transport();
        },
        c->http);
    parts.random = std::make_unique<platform::SeededRandom>(seed);
    c->client = std::make_unique<GameClient>(s, std::move(parts));
    c->engine().device().pin_reachability(platform::Reachability::via_local_network);
    if (setup) setup(*c);
    c->client->start();
    clients_.push_back(std::move(c));
    return *clients_.back();
  }

  // A room made by a plain room client of the same game version (no scenes),
  // which stays in it; `players` clients in all, the first one the creator.
  void add_room(const std::string& name, int max_players, platform::net::Value type,
                int players = 1) {
    for (int i = 0; i < players; ++i) {
      auto b = std::make_unique<Bare>();
      b->net = std::make_unique<platform::net::NetClient>(
          b->engine, [this] { return service_.make_transport(); });
      b->net->connect("0.9");
      platform::net::NetClient& net = *b->net;
      bares_.push_back(std::move(b));
      step_until([&] { return net.state() == platform::net::ClientState::connected_to_master; });
      if (i == 0) {
        platform::net::RoomOptions o;
        o.max_players = static_cast<uint8_t>(max_players);
        o.props["type"] = type;
        o.lobby_props = {"type"};
        net.create_room(name, o);
      } else {
        net.join_room(name);
      }
      step_until([&] { return net.in_room(); });
    }
  }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      for (auto& c : clients_) c->engine().step();
      for (auto& b : bares_) b->engine.step();
      service_.step();
    }
  }
  bool step_until(const std::function<bool()>& done, int max_steps = 500) {
    return platform::net::step_until([this] { step(); }, done, max_steps);
  }
  void step_seconds(double seconds) {
    step(static_cast<int>(clients_.empty() ? 0 : clients_[0]->engine().steps_for(seconds)));
  }

  platform::net::InProcessRoomService& service() { return service_; }
  // Connections the test clients have opened (plain room clients not counted).
  int connections() const { return connections_; }

 private:
  struct Bare {
    platform::Engine engine;
    std::unique_ptr<platform::net::NetClient> net;
  };
  platform::net::InProcessRoomService service_;
  std::vector<std::unique_ptr<TestClient>> clients_;
  std::vector<std::unique_ptr<Bare>> bares_;
  int connections_ = 0;
};

}  // namespace client::testing
