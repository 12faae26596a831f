// Hosts the one RoomLogic of the server. The logic is not thread-safe, so it
// runs on a single strand: inputs from every thread go into one inbox, the
// strand takes all that is there as one batch (one post wakes it for the
// batch, not one per input) and hands the batch's deliveries to the
// sessions, so a connection's deliveries of a batch reach its session at once
// and leave in one write.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/net/room_logic.h"
#include "services/rooms/server_config.h"

namespace rooms {

using platform::net::ClientMessage;
using platform::net::ConnId;
using platform::net::Delivery;

// The close reason of every connection when the server stops.
inline constexpr std::string_view kStoppingReason = "server stopping";

// What the host sees of a session.
class Connection {
 public:
  virtual ~Connection() = default;
  // Called on the host strand with this connection's deliveries of one batch, in order.
  virtual void deliver(const Delivery* first, const Delivery* last) = 0;
};

class RoomHost {
 public:
  RoomHost(boost::asio::io_context& ioc, const ServerConfig& config);

  // All of these may be called from any thread; they queue for the host strand.
  // peer: the client's address, for the log.
  ConnId open(std::shared_ptr<Connection> conn, std::string peer);
  void receive(ConnId id, std::vector<ClientMessage> messages);
  void kick(ConnId id, std::string reason);
  // The transport is gone: a leave (ignored if the logic already dropped it).
  void close(ConnId id);
  // Closes every connection with reason and stops the lobby timer.
  void shutdown(std::string reason);

  size_t open_connections() const { return open_.load(); }

 private:
  struct Input {
    enum Kind { open, receive, kick, close } kind;
    ConnId id;
    std::shared_ptr<Connection> conn;
    std::vector<ClientMessage> messages;
    std::string reason;  // of a kick; the peer's address for an open
  };
  void push(Input input);
  void drain();
  void flush();
  void arm_lobby_timer();

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer lobby_timer_;
  std::chrono::milliseconds lobby_flush_;
  platform::net::RoomLogic logic_;
  std::unordered_map<ConnId, std::shared_ptr<Connection>> conns_;
  std::vector<Delivery> batch_;
  std::mutex inbox_mu_;
  std::vector<Input> inbox_;
  bool drain_posted_ = false;
  std::vector<Input> taken_;
  bool stopping_ = false;
  std::atomic<ConnId> next_id_{1};
  std::atomic<size_t> open_{0};
};

}  // namespace rooms
