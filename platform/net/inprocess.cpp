/*
 * Runs the room service and its clients in one process, with time counted in steps instead of by a
 * clock. A transport and the service share a Link: send() queues frames going up, step() takes
 * those that are due, gives their messages to the link's shard and queues the answers going down,
 * and poll() hands these to the client one at a time. Opening and closing a transport only leave
 * marks that a later step() acts on. Nothing here locks, so the service and its transports belong
 * on one thread.
 */
#include "platform/net/inprocess.h"

#include <algorithm>

#include "platform/net/codec.h"

namespace platform::net {

namespace {

// A queue entry, ready once the service's step count reaches due. With close set it ends the
// connection, and cause is used instead of frame.
struct Timed {
  int64_t due = 0;
  std::string frame;
  bool close = false;
  std::string cause;
};

// Owned by both the transport and State::links, so a client can still read what waits in down
// after the service has dropped the link from its map.
struct Link {
  ConnId id = 0;
  ShardId shard = 0;  // the room logic that knows it
  int delay = 0;
  bool connected = false;      // known to the room logic
  bool client_closed = false;  // the client hung up
  bool server_closed = false;  // the service hung up (or the link was cut)
  std::deque<Timed> up, down;
  std::deque<TransportEvent> events;  // opened / failed, ready at once
};

}  // namespace

struct InProcessRoomService::State {
  // A count of 0 or less still gives one shard. The directory and loads are declared before shards
  // because each RoomLogic gets pointers to them: they are built first and destroyed after it.
  State(RoomLimits limits, int shard_count)
      : directory(ListLimits{limits.max_listed_rooms, limits.max_list_bytes}),
        loads(static_cast<size_t>(std::max(1, shard_count))) {
    for (size_t i = 0; i < loads.size(); i++)
      shards.push_back(std::make_unique<RoomLogic>(
          limits, [this](std::string_view line) { log.emplace_back(line); },
          ShardPlace{&directory, &loads, static_cast<ShardId>(i)}));
  }
  LocalRoomDirectory directory;
  ShardLoads loads;
  std::vector<std::unique_ptr<RoomLogic>> shards;
  std::vector<std::string> log;
  // Ids only grow, so walking this map by key serves connections in the order they were opened.
  std::map<ConnId, std::shared_ptr<Link>> links;
  ConnId next_id = 1;
  int64_t now = 0;
  bool accepting = true;

  void collect(std::map<ConnId, std::string>& frames, std::vector<ConnId>& order);
};

namespace {

// Holds the service weakly and may outlive it: send() then drops frames, while poll() still hands
// out what was queued.
class InProcessTransport final : public Transport {
 public:
  InProcessTransport(std::weak_ptr<InProcessRoomService::State> service, int delay)
      : service_(std::move(service)), delay_(delay) {}
  ~InProcessTransport() override { close(); }

  void open(const std::string&) override {
    auto s = service_.lock();
    link_ = std::make_shared<Link>();
    link_->delay = delay_;
    // A refused link never enters State::links; server_closed makes send() ignore it.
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
    // step() raises now before it reads the queue, so without a delay the next step serves the
    // frame. Sent at step 4 with a delay of 2, it is due at 7, the third step from there.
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
    // With the service gone the count cannot advance, so every entry is treated as due. Only the
    // front is examined: an entry waits for those ahead of it even when its own step has come.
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

InProcessRoomService::InProcessRoomService(RoomLimits limits, int shards)
    : state_(std::make_shared<State>(limits, shards)) {}

InProcessRoomService::~InProcessRoomService() = default;

std::unique_ptr<Transport> InProcessRoomService::make_transport(int delay_steps) {
  return std::make_unique<InProcessTransport>(state_, delay_steps < 0 ? 0 : delay_steps);
}

void InProcessRoomService::set_accepting(bool accepting) {
  state_->accepting = accepting;
}

void InProcessRoomService::drop_all(const std::string& cause) {
  for (auto& [id, link] : state_->links) {
    // A link that no step() has served yet is unknown to the shards, so there is nothing to
    // disconnect.
    if (link->connected) state_->shards[link->shard]->disconnect(id);
    link->server_closed = true;
    link->down.push_back({state_->now, {}, true, cause});
  }
  state_->links.clear();
  // Deliveries caused by the disconnects have no link left to go to; they are taken and discarded
  // here.
  for (auto& shard : state_->shards) shard->take_deliveries();
}

// Moves a link's deliveries of this tick into its frame, in the order made.
void InProcessRoomService::State::collect(std::map<ConnId, std::string>& frames,
                                          std::vector<ConnId>& order) {
  for (auto& shard : shards) {
    for (auto& d : shard->take_deliveries()) {
      auto it = links.find(d.to);
      if (it == links.end()) continue;
      Link& l = *it->second;
      if (d.close) {
        // What was gathered so far must go out ahead of the close, since poll() clears everything
        // behind it. The emptied entry stays in frames, which keeps the id from entering order
        // twice.
        if (auto f = frames.find(d.to); f != frames.end() && !f->second.empty()) {
          l.down.push_back({now + l.delay, std::move(f->second), false, {}});
          f->second.clear();
        }
        l.down.push_back({now + l.delay, {}, true, d.reason});
        l.server_closed = true;
        continue;
      }
      if (!frames.count(d.to)) order.push_back(d.to);
      frames[d.to] += d.out->bytes;
    }
  }
}

void InProcessRoomService::step() {
  State& s = *state_;
  ++s.now;
  // Each client's deliveries of this tick travel as one frame. They are
  // gathered after every connection's turn, so that a connection that moved
  // between shards gets what the old one sent it before what the new one does.
  std::map<ConnId, std::string> frames;
  std::vector<ConnId> order;
  for (auto it = s.links.begin(); it != s.links.end();) {
    Link& l = *it->second;
    if (!l.connected) {
      l.shard = s.loads.least_loaded(0);
      s.shards[l.shard]->connect(l.id);
      l.connected = true;
    }
    while (!l.server_closed && !l.up.empty() && l.up.front().due <= s.now) {
      Timed t = std::move(l.up.front());
      l.up.pop_front();
      auto d = decode_client_frame(t.frame);
      if (!d.ok()) {
        s.shards[l.shard]->kick(l.id, "malformed frame: " + d.error);
        break;
      }
      for (size_t k = 0; k < d.messages.size(); k++) {
        // A transfer hands the link to another shard, which takes the same message again.
        while (auto moved = s.shards[l.shard]->receive(l.id, d.messages[k])) {
          // The old shard must be drained before the new one acts. collect() visits shards by
          // index, so after a move from shard 1 to shard 0 a single later call would put the new
          // shard's messages first.
          s.collect(frames, order);
          l.shard = moved->to;
          s.shards[l.shard]->adopt(*moved);
        }
      }
      if (l.server_closed) break;
    }
    if (l.client_closed && !l.server_closed) {
      // Frames it sent before hanging up have been served above only if due.
      if (l.up.empty()) {
        s.shards[l.shard]->disconnect(l.id);
        // Gathers what the disconnect caused for others. Anything gathered for this client is
        // dropped at the end of the step, where its id is no longer found.
        s.collect(frames, order);
        it = s.links.erase(it);
        continue;
      }
    }
    s.collect(frames, order);
    ++it;
  }
  // Runs after all turns, so its deliveries come last in this tick's frames.
  for (auto& shard : s.shards) shard->flush_lobbies();
  s.collect(frames, order);
  for (ConnId id : order) {
    auto it = s.links.find(id);
    if (it == s.links.end() || frames[id].empty()) continue;
    // A frame that followed a close is never seen: the close came last for it.
    it->second->down.push_back({s.now + it->second->delay, std::move(frames[id]), false, {}});
  }
  // Erased only now, because the loops above still look links up by id.
  std::erase_if(s.links, [](auto& kv) { return kv.second->server_closed; });
}

int64_t InProcessRoomService::steps() const {
  return state_->now;
}
// The index is not checked; it must be below shard_count().
RoomLogic& InProcessRoomService::logic(size_t shard) {
  return *state_->shards[shard];
}
size_t InProcessRoomService::shard_count() const {
  return state_->shards.size();
}
// Gives 0 for an unknown or ended connection, and for one that no step has placed yet, so 0 alone
// does not prove it runs on shard 0.
ShardId InProcessRoomService::shard_of(ConnId conn) const {
  auto it = state_->links.find(conn);
  return it == state_->links.end() ? 0 : it->second->shard;
}
const std::vector<std::string>& InProcessRoomService::log() const {
  return state_->log;
}

}  // namespace platform::net
