// One asynchronous Redis connection (hiredis) driven by an asio event loop:
// the loop waits on the socket, hiredis reads and writes when it is ready, and
// replies come back as callbacks on the loop's thread. Nothing here blocks.
// Reconnecting is the owner's decision: on_down fires once per lost connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct redisAsyncContext;
struct redisReply;

namespace rooms {

class RedisLink {
 public:
  // reply is nullptr when the connection was lost before the answer came.
  using Callback = std::function<void(redisReply* reply)>;

  RedisLink(boost::asio::io_context& ioc, std::string host, uint16_t port);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Starts connecting; on_up or on_down(cause) follows on the loop's thread,
  // and on_down again whenever an established connection is lost.
  void connect(std::function<void()> on_up, std::function<void(std::string)> on_down);
  bool up() const { return up_; }
  // One command, its arguments binary-safe. False (and cb never called) when not up.
  bool command(const std::vector<std::string>& args, Callback cb);
  // Drops the connection at once: pending callbacks get nullptr, on_down is not called.
  void drop();

 private:
  struct Io;
  static void on_connect(const redisAsyncContext* ac, int status);
  static void on_disconnect(const redisAsyncContext* ac, int status);
  void lost(std::string cause);

  boost::asio::io_context& ioc_;
  std::string host_;
  uint16_t port_;
  redisAsyncContext* ac_ = nullptr;
  std::shared_ptr<Io> io_;
  bool up_ = false;
  bool dropping_ = false;
  std::function<void()> on_up_;
  std::function<void(std::string)> on_down_;
};

}  // namespace rooms
