// Accepts TCP connections and starts a session for each, refusing any beyond
// the connection limit.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <vector>

#include "services/rooms/raw_session.h"
#include "services/rooms/room_host.h"
#include "services/rooms/server_config.h"

namespace rooms {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Accepts on ioc and spreads the connections over shards in turn (each run by
  // one thread). tls may be null (plain WebSocket). Throws
  // boost::system::system_error if it cannot bind.
  Listener(boost::asio::io_context& ioc, std::vector<boost::asio::io_context*> shards,
           const ServerConfig& config, RoomHost& host, boost::asio::ssl::context* tls);

  boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
  void start();
  void stop();

 private:
  void accept();
  void on_accept(const boost::system::error_code& ec, ShardWakeups& shard,
                 boost::asio::ip::tcp::socket socket);

  std::vector<std::unique_ptr<ShardWakeups>> shards_;
  size_t next_shard_ = 0;
  const ServerConfig& config_;
  RoomHost& host_;
  boost::asio::ssl::context* tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<std::atomic<size_t>> live_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace rooms
