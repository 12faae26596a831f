// Several clients (each its own engine) and one in-process room service,
// stepped in lockstep: every engine runs one frame, then the service one tick.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/engine.h"
#include "platform/net/client.h"
#include "platform/net/inprocess.h"

namespace platform::net {

// Runs step() until done() holds; false if it still does not after max_steps.
template <class Step>
bool step_until(Step&& step, const std::function<bool()>& done, int max_steps) {
  for (int i = 0; i < max_steps; ++i) {
    if (done()) return true;
    step();
  }
  return done();
}

class NetTestWorld {
 public:
  struct Client {
    std::unique_ptr<Engine> engine;
    std::unique_ptr<NetClient> net;
  };

  // shards: room logics the service runs, as the server's event loops.
  explicit NetTestWorld(RoomLimits limits = {}, int shards = 1) : service_(limits, shards) {}

  // setup runs on the new engine before its client exists (scenes, templates).
  Client& add_client(int delay_steps = 0, const std::function<void(Engine&)>& setup = {},
                     NetSettings settings = {}) {
    auto c = std::make_unique<Client>();
    c->engine = std::make_unique<Engine>();
    if (setup) setup(*c->engine);
    c->net = std::make_unique<NetClient>(
        *c->engine, [this, delay_steps] { return service_.make_transport(delay_steps); },
        std::move(settings));
    clients_.push_back(std::move(c));
    return *clients_.back();
  }
  // The client's process ends: its engine and connection are gone.
  void remove_client(Client& c) {
    std::erase_if(clients_, [&](auto& p) { return p.get() == &c; });
  }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      for (size_t k = 0; k < clients_.size(); ++k) clients_[k]->engine->step();
      service_.step();
    }
  }
  bool step_until(const std::function<bool()>& done, int max_steps = 500) {
    return net::step_until([this] { step(); }, done, max_steps);
  }

  InProcessRoomService& service() { return service_; }
  std::vector<std::unique_ptr<Client>>& clients() { return clients_; }

 private:
  InProcessRoomService service_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace platform::net
