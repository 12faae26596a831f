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

ConnId RoomHost::open(std::shared_ptr<Connection> conn, std::string peer) {
  ConnId id = next_id_++;
  open_++;
  push({Input::open, id, std::move(conn), {}, std::move(peer)});
  return id;
}

void RoomHost::receive(ConnId id, std::vector<ClientMessage> messages) {
  push({Input::receive, id, nullptr, std::move(messages), {}});
}

void RoomHost::kick(ConnId id, std::string reason) {
  push({Input::kick, id, nullptr, {}, std::move(reason)});
}

void RoomHost::close(ConnId id) {
  push({Input::close, id, nullptr, {}, {}});
}

void RoomHost::push(Input input) {
  std::lock_guard lock(inbox_mu_);
  inbox_.push_back(std::move(input));
  if (drain_posted_) return;
  drain_posted_ = true;
  net::post(strand_, [this] { drain(); });
}

void RoomHost::drain() {
  {
    std::lock_guard lock(inbox_mu_);
    taken_.swap(inbox_);
    drain_posted_ = false;
  }
  for (Input& in : taken_) {
    switch (in.kind) {
      case Input::open:
        conns_.emplace(in.id, std::move(in.conn));
        logic_.connect(in.id, in.reason);
        // Opened while the server stops: let the logic close it like the rest.
        if (stopping_) logic_.kick(in.id, kStoppingReason);
        break;
      case Input::receive:
        for (auto& m : in.messages) logic_.receive(in.id, m);
        break;
      case Input::kick:
        logic_.kick(in.id, in.reason);
        break;
      case Input::close:
        logic_.disconnect(in.id);
        // Deliveries already taken for it are dropped with the session.
        if (conns_.erase(in.id)) open_--;
        break;
    }
  }
  taken_.clear();
  flush();
}

void RoomHost::shutdown(std::string reason) {
  net::post(strand_, [this, reason = std::move(reason)] {
    stopping_ = true;
    lobby_timer_.cancel();
    for (auto& [id, conn] : conns_) logic_.kick(id, reason);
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
