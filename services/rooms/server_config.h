// Settings of the poker-rooms server (flags and environment, see apps/poker_rooms_main.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/room_logic.h"

namespace rooms {

struct ServerConfig {
  std::string host = "127.0.0.1";
  uint16_t port = 7070;  // 0: an ephemeral port, reported on stdout and in port_file
  std::string tls_cert;  // PEM chain; TLS is on when both files are set
  std::string tls_key;
  size_t max_frame = 64 * 1024;          // bytes of one incoming WebSocket message
  double max_msg_rate = 100;             // messages per second per connection; 0: unlimited
  double msg_burst = 200;                // messages a connection may send at once
  size_t max_queue_bytes = 1024 * 1024;  // unsent bytes before a connection counts as stalled
  size_t max_connections = 10000;
  size_t max_connections_per_address = 64;  // 0: no limit
  int threads = 1;  // shards: event loops, each with its own rooms and their members' connections
  std::chrono::milliseconds lobby_flush{1000};  // room lists go out at most this often
  // A connection's first queued message waits this long for company, so one
  // write carries several; 0: what a batch queued goes out at its end.
  std::chrono::milliseconds send_window{0};
  size_t send_window_bytes = 16 * 1024;  // a queue this full goes out at once
  // The window of a busy shard: while its thread is at least busy_percent
  // busy, a connection's first queued message waits up to this long (until a
  // whole millisecond) for company. A quiet server adds no delay.
  std::chrono::milliseconds busy_send_window{1};
  int busy_percent = 70;
  bool pin_threads = false;  // each shard's thread on a CPU of its own (of those it may use)
  bool send_ring = true;  // a batch's sends in one system call (io_uring), where the kernel allows
  std::chrono::seconds handshake_timeout{10};  // TLS, HTTP and WebSocket open and close
  std::chrono::seconds idle_timeout{60};       // silent peers are pinged, then dropped
  std::string port_file;  // if set, the bound port is written here once listening
  platform::net::RoomLimits room_limits;
  // A cluster of nodes sharing one lobby through Redis: off when cluster_url is empty.
  std::string cluster_url;  // redis://HOST:PORT
  std::string node_url;     // ws://PUBLIC-HOST:PORT clients are sent to; port 0: the bound one
  std::chrono::milliseconds cluster_ttl{3000};  // a node silent this long leaves every lobby

  bool tls() const { return !tls_cert.empty() && !tls_key.empty(); }
};

struct Endpoint {
  std::string host;
  uint16_t port = 0;
};

// "HOST:PORT", "[v6]:PORT"; nullopt when malformed.
std::optional<Endpoint> parse_endpoint(std::string_view text);

}  // namespace rooms
