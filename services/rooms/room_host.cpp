#include "services/rooms/room_host.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/post.hpp>

namespace rooms {

namespace net = boost::asio;

RoomHost::RoomHost(net::io_context& ioc, const ServerConfig& config)
    : strand_(net::make_strand(ioc)),
      lobby_timer_(strand_),
      lobby_flush_(config.lobby_flush),
      logic_(config.room_limits, [](std::string_view line) { spdlog::info("{}", line); }) {
  arm_lobby_timer();
}

ConnId RoomHost::open(std::shared_ptr<Connection> conn) {
  ConnId id = next_id_++;
  open_++;
  net::post(strand_, [this, id, conn = std::move(conn)]() mutable {
    if (stopping_) {
      // Opened while the server stops: let the logic close it like the rest.
      conns_.emplace(id, std::move(conn));
      logic_.connect(id);
      logic_.kick(id, kStoppingReason);
    } else {
      conns_.emplace(id, std::move(conn));
      logic_.connect(id);
    }
    input_done();
  });
  return id;
}

void RoomHost::receive(ConnId id, std::vector<ClientMessage> messages) {
  net::post(strand_, [this, id, messages = std::move(messages)] {
    for (auto& m : messages) logic_.receive(id, m);
    input_done();
  });
}

void RoomHost::kick(ConnId id, std::string reason) {
  net::post(strand_, [this, id, reason = std::move(reason)] {
    logic_.kick(id, reason);
    input_done();
  });
}

void RoomHost::close(ConnId id) {
  net::post(strand_, [this, id] {
    logic_.disconnect(id);
    // Deliveries already taken for it are dropped with the session.
    if (conns_.erase(id)) open_--;
    input_done();
  });
}

void RoomHost::shutdown(std::string reason) {
  net::post(strand_, [this, reason = std::move(reason)] {
    stopping_ = true;
    lobby_timer_.cancel();
    for (auto& [id, conn] : conns_) logic_.kick(id, reason);
    flush();
  });
}

// Inputs posted before the flush are handled first, so one flush serves every
// input of the current round of completions.
void RoomHost::input_done() {
  if (flush_posted_) return;
  flush_posted_ = true;
  net::post(strand_, [this] {
    flush_posted_ = false;
    flush();
  });
}

void RoomHost::flush() {
  batch_ = logic_.take_deliveries();
  if (batch_.empty()) return;
  // Group by connection, keeping each connection's order.
  std::stable_sort(batch_.begin(), batch_.end(),
                   [](const Delivery& a, const Delivery& b) { return a.to < b.to; });
  for (size_t i = 0; i < batch_.size();) {
    size_t j = i + 1;
    while (j < batch_.size() && batch_[j].to == batch_[i].to) j++;
    auto it = conns_.find(batch_[i].to);
    if (it != conns_.end()) it->second->deliver(batch_.data() + i, batch_.data() + j);
    i = j;
  }
  batch_.clear();
}

void RoomHost::arm_lobby_timer() {
  lobby_timer_.expires_after(lobby_flush_);
  lobby_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopping_) return;
    logic_.flush_lobbies();
    flush();
    arm_lobby_timer();
  });
}

}  // namespace rooms
