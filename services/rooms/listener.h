// Accepts TCP connections and starts a session for each, refusing any beyond
// the connection limits (in all, and per client address). When accepting
// fails for want of descriptors it pauses instead of spinning, and it logs
// such failures and refusals at most once per interval.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/rooms/raw_session.h"
#include "services/rooms/room_host.h"
#include "services/rooms/server_config.h"

namespace rooms {

// One line per interval for an event that may repeat very fast; the lines
// between are counted and the count goes into the next line.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(Clock::duration interval) : interval_(interval) {}
  // True when a line may be written now; *skipped is how many were not since the last.
  bool allow(size_t* skipped, Clock::time_point now = Clock::now());

 private:
  Clock::duration interval_;
  Clock::time_point next_{};
  size_t skipped_ = 0;
};

// The open connections, in all and per client address; shared with the
// tickets the sessions hold, which may outlive the listener.
struct Admissions {
  std::atomic<size_t> live{0};
  std::mutex mu;
  std::unordered_map<std::string, size_t> per_address;
};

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
  void on_accept_error(const boost::system::error_code& ec);
  // A ticket for a connection from address, or null when a limit is reached.
  std::shared_ptr<void> admit(const std::string& address, const std::string& peer);

  std::vector<std::unique_ptr<ShardWakeups>> shards_;
  size_t next_shard_ = 0;
  const ServerConfig& config_;
  RoomHost& host_;
  boost::asio::ssl::context* tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer
      pause_;  // waits before the next accept after running out of descriptors
  std::chrono::milliseconds pause_for_{0};
  LogThrottle accept_errors_{std::chrono::seconds(10)};
  LogThrottle refusals_{std::chrono::seconds(10)};
  std::shared_ptr<Admissions> admissions_ = std::make_shared<Admissions>();
};

}  // namespace rooms
