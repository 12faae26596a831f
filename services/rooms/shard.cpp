#include "services/rooms/shard.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/post.hpp>

#include "services/rooms/room_host.h"

namespace rooms {

namespace net = boost::asio;

Shard::Shard(RoomHost& host, ShardId id, const ServerConfig& config)
    : host_(host),
      id_(id),
      logic_(
          config.room_limits, [](std::string_view line) { spdlog::info("{}", line); },
          platform::net::ShardPlace{&host.directory(), &host.loads(), id}),
      lobby_timer_(ioc_),
      lobby_flush_(config.lobby_flush) {
  arm_lobby_timer();
}

void Shard::open(ConnId id, std::shared_ptr<Connection> conn, std::string peer) {
  Connection* tag = conn.get();
  conns_.emplace(id, std::move(conn));
  host_.opened();
  logic_.connect(id, peer, tag);
  // Opened while the server stops: the logic closes it like the rest.
  if (stopping_) logic_.kick(id, kStoppingReason);
  schedule_flush();
}

bool Shard::receive(ConnId id, std::vector<ClientMessage> messages) {
  for (size_t i = 0; i < messages.size(); i++) {
    auto moved = logic_.receive(id, messages[i]);
    if (!moved) continue;
    // What this shard made for it goes into its queue before it moves on.
    flush();
    auto it = conns_.find(id);
    if (it == conns_.end()) return true;
    auto conn = std::move(it->second);
    conns_.erase(it);
    messages.erase(messages.begin(), messages.begin() + static_cast<ptrdiff_t>(i));
    conn->move_to(host_.shard(moved->to), std::move(*moved), std::move(messages));
    return true;
  }
  schedule_flush();
  return false;
}

void Shard::kick(ConnId id, std::string reason) {
  logic_.kick(id, reason);
  schedule_flush();
}

void Shard::close(ConnId id) {
  logic_.disconnect(id);
  if (auto it = conns_.find(id); it != conns_.end()) {
    // Deliveries made for it before now still name it: it lives until they are out.
    graveyard_.push_back(std::move(it->second));
    conns_.erase(it);
    host_.closed();
  }
  schedule_flush();
}

void Shard::adopt(std::shared_ptr<Connection> conn, const Transfer& transfer,
                  std::vector<ClientMessage> rest) {
  Connection* tag = conn.get();
  conns_.emplace(transfer.conn, std::move(conn));
  logic_.adopt(transfer, tag);
  if (stopping_) {
    logic_.kick(transfer.conn, kStoppingReason);
    return schedule_flush();
  }
  receive(transfer.conn, std::move(rest));
}

void Shard::adopt_closed(const Transfer& transfer) {
  logic_.adopt(transfer);
  logic_.disconnect(transfer.conn);
  host_.closed();
  schedule_flush();
}

void Shard::shutdown(std::string reason) {
  net::post(ioc_, [this, reason = std::move(reason)] {
    stopping_ = true;
    lobby_timer_.cancel();
    std::vector<ConnId> ids;
    for (auto& [id, conn] : conns_) ids.push_back(id);
    for (ConnId id : ids) logic_.kick(id, reason);
    flush();
  });
}

// Once per batch of inputs: a post from the loop's own thread goes behind the
// handlers that were ready with it.
void Shard::schedule_flush() {
  if (flush_posted_) return;
  flush_posted_ = true;
  net::post(ioc_, [this] {
    flush_posted_ = false;
    flush();
  });
}

// Hands out everything the logic made: each delivery to its connection's
// queue, then each connection writes once. Linear in the deliveries.
void Shard::flush() {
  if (flushing_) return schedule_flush();
  flushing_ = true;
  std::vector<std::shared_ptr<Connection>> dying;  // closed before this batch
  dying.swap(graveyard_);
  logic_.take_deliveries(batch_);
  for (Delivery& d : batch_) {
    auto* conn = static_cast<Connection*>(d.tag);
    if (!conn) continue;
    if (!conn->in_batch) {
      conn->in_batch = true;
      touched_.push_back(conn);
    }
    conn->queue(d);
  }
  batch_.clear();
  // Writing may close a connection: it moves to the graveyard, still alive.
  for (Connection* conn : touched_) {
    conn->in_batch = false;
    conn->flush_queued();
  }
  touched_.clear();
  flushing_ = false;
}

void Shard::arm_lobby_timer() {
  lobby_timer_.expires_after(lobby_flush_);
  lobby_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopping_) return;
    logic_.flush_lobbies();
    flush();
    arm_lobby_timer();
  });
}

}  // namespace rooms
