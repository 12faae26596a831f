// Helpers for tests and the load benchmark that run a real poker-rooms on
// loopback: the server process, and a raw WebSocket client speaking the codec.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/codec.h"

namespace rooms::testing {

// Starts args with stdout and stderr in log_file (appended to, or emptied
// first), closing every other descriptor in the child; -1 when it cannot.
pid_t spawn_logged(std::vector<std::string> args, const std::filesystem::path& log_file,
                   bool truncate = false);

// A poker-rooms child process on 127.0.0.1 and an ephemeral port (unless
// extra_args holds a --listen), its output in a log file. Stopped (SIGTERM,
// then SIGKILL after a bound) when destroyed.
class ServerProcess {
 public:
  // prefix runs the server under another command (e.g. {"taskset", "-c", "0"});
  // binary, if given, is another build of poker-rooms (a baseline to compare with).
  explicit ServerProcess(std::vector<std::string> extra_args = {},
                         std::vector<std::string> prefix = {}, std::string binary = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }
  const std::filesystem::path& dir() const { return dir_; }
  // Everything the server has logged so far.
  std::string log() const;
  // Waits up to timeout for a log line containing text.
  bool wait_for_log(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // SIGTERM; the exit status, or -1 if it did not end within timeout.
  int terminate(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // SIGKILL: the process vanishes without a word.
  void kill_now();

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A throwaway redis-server on 127.0.0.1 and a free port, nothing saved.
class RedisProcess {
 public:
  // Whether redis-server is installed.
  static bool available();
  RedisProcess();
  ~RedisProcess();
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;

  // (Re)starts it on its port; true once it takes connections.
  bool start();
  void kill_now();
  // SIGSTOP and SIGCONT: it keeps its connections but stops answering.
  void freeze(bool on);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// One WebSocket connection driven synchronously, with a bound on every wait.
class RawClient {
 public:
  RawClient();
  ~RawClient();
  bool connect(uint16_t port);
  // Sends one frame as it stands (false once the connection is gone).
  bool send_frame(const std::string& bytes, bool binary = true);
  // Sends one message as several WebSocket frames of piece bytes, a ping
  // between each two.
  bool send_in_pieces(const std::string& bytes, size_t piece);
  // Sends one ping (at most 125 bytes of payload) without reading anything.
  bool ping(const std::string& payload = {});
  // Pongs received so far (they are seen while reading).
  int pongs() const { return pongs_; }
  bool send(const platform::net::ClientMessage& msg) {
    return send_frame(platform::net::encode(msg));
  }
  // The next message, or nullopt on timeout or close.
  std::optional<platform::net::ServerMessage> next(
      std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Skips messages until one of kind T arrives.
  template <class T>
  std::optional<T> wait_for(std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto m = next(remaining(deadline))) {
      if (auto* t = std::get_if<T>(&*m)) return *t;
    }
    return std::nullopt;
  }
  // Reads until the connection ends; true if it did within timeout.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  bool closed() const { return closed_; }
  // The close code and reason the server sent, if any.
  int close_code() const { return close_code_; }
  const std::string& close_reason() const { return close_reason_; }
  // Every Closing reason received.
  const std::vector<std::string>& closing_reasons() const { return closings_; }
  // Shrinks the receive buffer (call before connect) to make a slow reader.
  void set_receive_buffer(int bytes) { rcvbuf_ = bytes; }
  // Drops the TCP connection without a WebSocket close.
  void drop();

  // Hello, then Welcome.
  bool hello(const std::string& name, const std::string& version = "1.0");
  // Creates or joins a room; the Joined message, or nullopt.
  std::optional<platform::net::Joined> create(const std::string& room, uint8_t max_players = 0);
  std::optional<platform::net::Joined> join(const std::string& room);

  static std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline);

 private:
  bool read_frame(std::chrono::milliseconds timeout);

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer in_;
  std::deque<platform::net::ServerMessage> pending_;
  std::vector<std::string> closings_;
  int rcvbuf_ = 0;
  int pongs_ = 0;
  bool closed_ = true;
  int close_code_ = 0;
  std::string close_reason_;
};

}  // namespace rooms::testing
