#include "platform/net/inprocess.h"

#include "platform/net/codec.h"

namespace platform::net {

namespace {

struct Timed {
  int64_t due = 0;
  std::string frame;
  bool close = false;
  std::string cause;
};

struct Link {
  ConnId id = 0;
  int delay = 0;
  bool connected = false;      // known to the room logic
  bool client_closed = false;  // the client hung up
  bool server_closed = false;  // the service hung up (or the link was cut)
  std::deque<Timed> up, down;
  std::deque<TransportEvent> events;  // opened / failed, ready at once
};

}  // namespace

struct InProcessRoomService::State {
  explicit State(RoomLimits limits)
      : logic(limits, [this](std::string_view line) { log.emplace_back(line); }) {}
  RoomLogic logic;
  std::vector<std::string> log;
  std::map<ConnId, std::shared_ptr<Link>> links;
  ConnId next_id = 1;
  int64_t now = 0;
  bool accepting = true;
};

namespace {

class InProcessTransport final : public Transport {
 public:
  InProcessTransport(std::weak_ptr<InProcessRoomService::State> service, int delay)
      : service_(std::move(service)), delay_(delay) {}
  ~InProcessTransport() override { close(); }

  void open(const std::string&) override {
    auto s = service_.lock();
    link_ = std::make_shared<Link>();
    link_->delay = delay_;
    if (!s || !s->accepting) {
      link_->server_closed = true;
      link_->events.push_back({TransportEvent::failed, "connection refused"});
      return;
    }
    link_->id = s->next_id++;
    s->links[link_->id] = link_;
    link_->events.push_back({TransportEvent::opened, {}});
  }
  void send(std::string frame) override {
    auto s = service_.lock();
    if (!link_ || link_->client_closed || link_->server_closed || !s) return;
    link_->up.push_back({s->now + 1 + link_->delay, std::move(frame), false, {}});
  }
  void close() override {
    if (link_) link_->client_closed = true;
  }
  bool poll(TransportEvent& out) override {
    if (!link_ || link_->client_closed) return false;
    if (!link_->events.empty()) {
      out = std::move(link_->events.front());
      link_->events.pop_front();
      return true;
    }
    auto s = service_.lock();
    const int64_t now = s ? s->now : INT64_MAX;
    if (link_->down.empty() || link_->down.front().due > now) return false;
    Timed t = std::move(link_->down.front());
    link_->down.pop_front();
    out = t.close ? TransportEvent{TransportEvent::closed, t.cause}
                  : TransportEvent{TransportEvent::frame, std::move(t.frame)};
    if (t.close) link_->down.clear();
    return true;
  }

 private:
  std::weak_ptr<InProcessRoomService::State> service_;
  int delay_;
  std::shared_ptr<Link> link_;
};

}  // namespace

InProcessRoomService::InProcessRoomService(RoomLimits limits)
    : state_(std::make_shared<State>(limits)) {}

InProcessRoomService::~InProcessRoomService() = default;

std::unique_ptr<Transport> InProcessRoomService::make_transport(int delay_steps) {
  return std::make_unique<InProcessTransport>(state_, delay_steps < 0 ? 0 : delay_steps);
}

void InProcessRoomService::set_accepting(bool accepting) {
  state_->accepting = accepting;
}

void InProcessRoomService::drop_all(const std::string& cause) {
  for (auto& [id, link] : state_->links) {
    if (link->connected) state_->logic.disconnect(id);
    link->server_closed = true;
    link->down.push_back({state_->now, {}, true, cause});
  }
  state_->links.clear();
  state_->logic.take_deliveries();
}

void InProcessRoomService::step() {
  State& s = *state_;
  ++s.now;
  for (auto it = s.links.begin(); it != s.links.end();) {
    Link& l = *it->second;
    if (!l.connected) {
      s.logic.connect(l.id);
      l.connected = true;
    }
    while (!l.server_closed && !l.up.empty() && l.up.front().due <= s.now) {
      Timed t = std::move(l.up.front());
      l.up.pop_front();
      auto d = decode_client_frame(t.frame);
      if (!d.ok()) {
        s.logic.kick(l.id, "malformed frame: " + d.error);
        break;
      }
      for (auto& m : d.messages) s.logic.receive(l.id, m);
      if (l.server_closed) break;
    }
    if (l.client_closed && !l.server_closed) {
      // Frames it sent before hanging up have been served above only if due.
      if (l.up.empty()) {
        s.logic.disconnect(l.id);
        it = s.links.erase(it);
        continue;
      }
    }
    ++it;
  }
  s.logic.flush_lobbies();
  // Each client's deliveries of this tick travel as one frame.
  std::map<ConnId, std::string> frames;
  std::vector<ConnId> order;
  for (auto& d : s.logic.take_deliveries()) {
    auto it = s.links.find(d.to);
    if (it == s.links.end()) continue;
    Link& l = *it->second;
    if (d.close) {
      if (auto f = frames.find(d.to); f != frames.end() && !f->second.empty()) {
        l.down.push_back({s.now + l.delay, std::move(f->second), false, {}});
        f->second.clear();
      }
      l.down.push_back({s.now + l.delay, {}, true, d.reason});
      l.server_closed = true;
      continue;
    }
    if (!frames.count(d.to)) order.push_back(d.to);
    frames[d.to] += d.out->bytes;
  }
  for (ConnId id : order) {
    auto it = s.links.find(id);
    if (it == s.links.end() || frames[id].empty()) continue;
    // A frame that followed a close is never seen: the close came last for it.
    it->second->down.push_back({s.now + it->second->delay, std::move(frames[id]), false, {}});
  }
  std::erase_if(s.links, [](auto& kv) { return kv.second->server_closed; });
}

int64_t InProcessRoomService::steps() const {
  return state_->now;
}
RoomLogic& InProcessRoomService::logic() {
  return state_->logic;
}
const std::vector<std::string>& InProcessRoomService::log() const {
  return state_->log;
}

}  // namespace platform::net
