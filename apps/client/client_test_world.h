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
    ClientParts parts =
        ClientParts::in_memory([this] { return service_.make_transport(); }, c->http);
    parts.random = std::make_unique<platform::SeededRandom>(seed);
    c->client = std::make_unique<GameClient>(s, std::move(parts));
    c->engine().device().pin_reachability(platform::Reachability::via_local_network);
    if (setup) setup(*c);
    c->client->start();
    clients_.push_back(std::move(c));
    return *clients_.back();
  }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      for (auto& c : clients_) c->engine().step();
      service_.step();
    }
  }
  // Steps until done() holds; false if it still does not after max_steps.
  bool step_until(const std::function<bool()>& done, int max_steps = 500) {
    for (int i = 0; i < max_steps; ++i) {
      if (done()) return true;
      step();
    }
    return done();
  }
  void step_seconds(double seconds) {
    step(static_cast<int>(clients_.empty() ? 0 : clients_[0]->engine().steps_for(seconds)));
  }

  platform::net::InProcessRoomService& service() { return service_; }

 private:
  platform::net::InProcessRoomService service_;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

}  // namespace client::testing
