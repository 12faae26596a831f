#include "services/rooms/shard.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "services/rooms/cluster.h"
#include "services/rooms/room_host.h"

namespace rooms {

namespace net = boost::asio;

namespace {

// Due times are whole milliseconds, so one wake of the timer serves every
// connection that queued within the same millisecond.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point t) {
  return std::chrono::steady_clock::time_point(
      std::chrono::ceil<std::chrono::milliseconds>(t.time_since_epoch()));
}

std::chrono::nanoseconds thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

Shard::Shard(RoomHost& host, ShardId id, const ServerConfig& config)
    : host_(host),
      id_(id),
      logic_(
          config.room_limits, [](std::string_view line) { spdlog::info("{}", line); },
          platform::net::ShardPlace{&host.directory(), &host.loads(), id}),
      lobby_timer_(ioc_),
      lobby_flush_(config.lobby_flush),
      config_limits_(config.room_limits),
      send_window_(config.send_window),
      send_window_bytes_(config.send_window_bytes),
      busy_window_(config.busy_send_window),
      busy_above_(config.busy_percent / 100.0),
      busy_(config.busy_percent <= 0),
      load_timer_(ioc_),
      send_timer_(ioc_),
      want_ring_(config.send_ring) {
  arm_lobby_timer();
  if (busy_window_.count() > 0 && config.busy_percent > 0) arm_load_timer();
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
  if (auto w = waiting_.find(id); w != waiting_.end()) {
    w->second.insert(w->second.end(), std::make_move_iterator(messages.begin()),
                     std::make_move_iterator(messages.end()));
    return false;
  }
  return run(id, messages, false);
}

bool Shard::run(ConnId id, std::vector<ClientMessage>& messages, bool decided) {
  for (size_t i = 0; i < messages.size(); i++) {
    if (!(decided && i == 0) && ask_cluster(id, messages, i)) return false;
    if (std::holds_alternative<platform::net::Forwarded>(messages[i])) forwarded_.insert(id);
    auto moved = logic_.receive(id, messages[i]);
    if (!moved) continue;
    // What this shard made for it goes out before it moves on.
    flush();
    auto it = conns_.find(id);
    if (it == conns_.end()) return true;
    auto conn = std::move(it->second);
    if (conn->due) {
      forget_due(conn.get());
      conn->flush_queued();
    }
    conns_.erase(it);
    messages.erase(messages.begin(), messages.begin() + static_cast<ptrdiff_t>(i));
    conn->move_to(host_.shard(moved->to), std::move(*moved), std::move(messages));
    return true;
  }
  schedule_flush();
  return false;
}

bool Shard::ask_cluster(ConnId id, std::vector<ClientMessage>& messages, size_t at) {
  ClusterDirectory* cluster = host_.cluster();
  if (!cluster) return false;
  const auto* create = std::get_if<platform::net::CreateRoom>(&messages[at]);
  const auto* join = std::get_if<platform::net::JoinRoom>(&messages[at]);
  if (!create && !join) return false;
  const std::string& name = create ? create->name : join->name;
  auto info = logic_.info(id);
  // What the rules refuse alone, or a room of this node, needs no cluster.
  if (!info || !info->hello || info->in_room || name.empty() ||
      name.size() > config_limits_.max_room_name || !platform::net::plain_text(name) ||
      host_.directory().find_room(info->partition, name))
    return false;
  auto answer = [this, id](Placement p) {
    net::post(ioc_, [this, id, p = std::move(p)] { on_placement(id, p); });
  };
  if (create) {
    const bool forwarded = forwarded_.erase(id) > 0;
    cluster->place_create(info->partition, name, forwarded, std::move(answer));
  } else {
    forwarded_.erase(id);
    cluster->locate_join(info->partition, name, std::move(answer));
  }
  waiting_.emplace(id, std::vector<ClientMessage>(
                           std::make_move_iterator(messages.begin() + static_cast<ptrdiff_t>(at)),
                           std::make_move_iterator(messages.end())));
  // What came before the request goes out now.
  schedule_flush();
  return true;
}

void Shard::on_placement(ConnId id, const Placement& placement) {
  auto w = waiting_.find(id);
  if (w == waiting_.end()) return;  // gone meanwhile
  std::vector<ClientMessage> messages = std::move(w->second);
  waiting_.erase(w);
  const auto* create = std::get_if<platform::net::CreateRoom>(&messages.front());
  const auto request =
      create ? platform::net::RefusedRequest::create : platform::net::RefusedRequest::join;
  const std::string name =
      create ? create->name : std::get<platform::net::JoinRoom>(messages.front()).name;
  switch (placement.kind) {
    case Placement::here: {
      const std::string partition = logic_.info(id) ? logic_.info(id)->partition : std::string();
      if (run(id, messages, true)) return;
      // A claim no room came of (refused here for a reason of the rules).
      if (create && !host_.directory().find_room(partition, name))
        host_.cluster()->release(partition, name);
      return;
    }
    case Placement::elsewhere:
      logic_.redirect(id, request, placement.address, name);
      break;
    case Placement::taken:
      logic_.refuse(id, request, platform::net::RefusalCode::name_taken, name);
      break;
  }
  messages.erase(messages.begin());
  run(id, messages, false);
  schedule_flush();
}

void Shard::kick(ConnId id, std::string reason) {
  waiting_.erase(id);
  forwarded_.erase(id);
  logic_.kick(id, reason);
  schedule_flush();
}

void Shard::close(ConnId id) {
  waiting_.erase(id);
  forwarded_.erase(id);
  logic_.disconnect(id);
  if (auto it = conns_.find(id); it != conns_.end()) {
    forget_due(it->second.get());
    it->second->gone = true;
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
  // The first of the rest was decided on the shard it came from.
  run(transfer.conn, rest, true);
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
    load_timer_.cancel();
    send_timer_.cancel();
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
  const auto window = this->window();
  const bool windowed = window.count() > 0;
  // Up to the window, not more: the tick at or after now + window - 1 ms (a
  // 1 ms window sends at the next whole millisecond).
  const auto due_at =
      windowed ? next_tick(std::chrono::steady_clock::now() + window - std::chrono::milliseconds(1))
               : std::chrono::steady_clock::time_point{};
  write_batch([&] {
    for (Connection* conn : touched_) {
      conn->in_batch = false;
      if (!windowed || conn->gone || conn->urgent(send_window_bytes_)) {
        conn->due = false;
        conn->flush_queued();
      } else if (!conn->due) {
        conn->due = true;
        due_.emplace_back(due_at, conn);
      }
    }
  });
  touched_.clear();
  flushing_ = false;
  arm_send_timer();
}

void Shard::arm_send_timer() {
  if (send_timer_armed_ || due_.empty() || stopping_) return;
  send_timer_armed_ = true;
  send_timer_.expires_at(due_.front().first);
  send_timer_.async_wait([this](const boost::system::error_code& ec) {
    send_timer_armed_ = false;
    if (!ec) send_due();
  });
}

void Shard::send_due() {
  const auto now = std::chrono::steady_clock::now();
  write_batch([&] {
    while (!due_.empty() && due_.front().first <= now) {
      Connection* conn = due_.front().second;
      due_.pop_front();
      if (!conn) continue;  // it left
      conn->due = false;
      conn->flush_queued();  // a failed write closes it: it lives on in the graveyard
    }
  });
  arm_send_timer();
}

template <class Writes>
void Shard::write_batch(Writes&& writes) {
  if (want_ring_) {
    // Made on the shard's own thread, the only one that submits to it.
    want_ring_ = false;
    ring_ = SendRing::open(1024);
    if (!ring_)
      spdlog::info("rooms: no io_uring here ({}); one system call per send", std::strerror(errno));
  }
  if (!ring_ || batching_) {  // a write inside a batch's write joins it
    writes();
    return;
  }
  batching_ = true;
  writes();
  send_batch();
  batching_ = false;
}

bool Shard::send_in_batch(Connection* conn, int fd, const char* data, size_t size) {
  if (batching_ && ring_ && ring_->full()) send_batch();
  if (!batching_ || !ring_) return false;  // outside a batch, or the ring failed within it
  ring_->add(fd, data, size, ring_conns_.size());
  ring_conns_.push_back(conn);
  return true;
}

// A session's result may start its next write (what queued meanwhile), which
// joins the next round; rounds go on until nothing is left.
void Shard::send_batch() {
  while (ring_ && ring_->pending() > 0) {
    const bool ok = ring_->submit();
    counters_.ring_submits.fetch_add(1, std::memory_order_relaxed);
    counters_.ring_sends.fetch_add(ring_conns_.size(), std::memory_order_relaxed);
    in_flight_.swap(ring_conns_);
    ring_conns_.clear();
    for (const SendRing::Result& r : ring_->results()) {
      Connection*& conn = in_flight_[r.tag];
      conn->batch_sent(r.result);
      conn = nullptr;
    }
    if (!ok) {
      // Whether the unreported sends were made is unknown: those connections
      // end rather than risk a stream sent twice.
      spdlog::warn("rooms: the send ring failed ({}); one system call per send from now on",
                   std::strerror(errno));
      ring_.reset();
      for (Connection* conn : in_flight_)
        if (conn) conn->batch_sent(-EIO);
      in_flight_.clear();
      for (Connection* conn : ring_conns_) conn->batch_sent(-EAGAIN);  // added meanwhile: not sent
      ring_conns_.clear();
      return;
    }
  }
}

// Rare (a move or a close) and the window short, so a scan is cheap enough.
void Shard::forget_due(Connection* conn) {
  if (!conn->due) return;
  conn->due = false;
  for (auto& entry : due_)
    if (entry.second == conn) entry.second = nullptr;
}

std::chrono::steady_clock::duration Shard::window() const {
  return busy_ ? std::max(send_window_, busy_window_) : send_window_;
}

// Runs on the shard's thread, so its CPU clock is the shard's. Busy from
// busy_above_ on, and again quiet only below two thirds of it, so that a load
// near the line does not switch the window on and off every look.
void Shard::arm_load_timer() {
  load_timer_.expires_after(std::chrono::milliseconds(100));
  load_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopping_) return;
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = thread_cpu();
    if (load_wall_ != std::chrono::steady_clock::time_point{}) {
      const double share = std::chrono::duration<double>(cpu - load_cpu_).count() /
                           std::chrono::duration<double>(wall - load_wall_).count();
      busy_ = share >= busy_above_ || (busy_ && share >= busy_above_ * 2 / 3);
    }
    load_wall_ = wall;
    load_cpu_ = cpu;
    arm_load_timer();
  });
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
