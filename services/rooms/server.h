// The poker-rooms server: --threads shards, each an event loop run by one
// thread with the rooms placed on it and their members' connections; the
// first also runs the listener and the signals. TLS when configured, and a
// clean stop on SIGINT/SIGTERM.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "services/rooms/listener.h"
#include "services/rooms/room_host.h"
#include "services/rooms/server_config.h"

namespace rooms {

class RoomsServer {
 public:
  // Binds the listening socket and loads the TLS files; throws std::runtime_error
  // with the cause when it cannot.
  explicit RoomsServer(ServerConfig config);

  uint16_t port() const { return port_; }
  // Serves until SIGINT/SIGTERM or stop(); then every connection gets a close
  // ("server stopping") and a few seconds to finish it.
  void run();
  // May be called from any thread.
  void stop();

 private:
  void begin_stop();
  void wait_for_connections(int rounds_left);

  ServerConfig config_;
  RoomHost host_;
  boost::asio::io_context& ioc_;  // the first shard's
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
  std::optional<boost::asio::ssl::context> tls_;
  std::shared_ptr<Listener> listener_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer stop_timer_;
  uint16_t port_ = 0;
  bool stopping_ = false;
};

}  // namespace rooms
