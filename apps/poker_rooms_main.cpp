// poker-rooms: lobby, rooms, remote calls and state streams over WebSocket.
#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "services/rooms/server.h"

namespace {

// Each connection is a descriptor; take what the hard limit allows.
void raise_descriptor_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  rooms::ServerConfig config;
  std::string listen = "127.0.0.1:7070";
  std::string log_level = "info";
  int lobby_ms = static_cast<int>(config.lobby_flush.count());
  int send_window_ms = static_cast<int>(config.send_window.count());
  int busy_window_ms = static_cast<int>(config.busy_send_window.count());
  int handshake_s = static_cast<int>(config.handshake_timeout.count());
  int idle_s = static_cast<int>(config.idle_timeout.count());
  int max_room_players = config.room_limits.max_room_players;

  CLI::App app{"poker-rooms: the room service of the poker game"};
  app.add_option("--listen", listen, "address and port to listen on (HOST:PORT, port 0: any)")
      ->envname("POKER_ROOMS_LISTEN")
      ->capture_default_str();
  app.add_option("--tls-cert", config.tls_cert,
                 "PEM certificate chain; TLS when set with --tls-key")
      ->envname("POKER_ROOMS_TLS_CERT");
  app.add_option("--tls-key", config.tls_key, "PEM private key")->envname("POKER_ROOMS_TLS_KEY");
  app.add_option("--max-frame", config.max_frame, "largest incoming WebSocket message, bytes")
      ->envname("POKER_ROOMS_MAX_FRAME")
      ->check(CLI::Range(size_t{256}, size_t{16} << 20))
      ->capture_default_str();
  app.add_option("--max-msg-rate", config.max_msg_rate,
                 "messages per second one connection may send on average (0: no limit)")
      ->envname("POKER_ROOMS_MAX_MSG_RATE")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--msg-burst", config.msg_burst, "messages one connection may send at once")
      ->envname("POKER_ROOMS_MSG_BURST")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--max-queue-bytes", config.max_queue_bytes,
                 "unsent bytes for one connection before it is dropped as not reading")
      ->envname("POKER_ROOMS_MAX_QUEUE_BYTES")
      ->check(CLI::Range(size_t{4096}, size_t{1} << 30))
      ->capture_default_str();
  app.add_option("--max-connections", config.max_connections, "connections served at once")
      ->envname("POKER_ROOMS_MAX_CONNECTIONS")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--max-connections-per-address", config.max_connections_per_address,
                 "connections served at once from one client address (0: no limit)")
      ->envname("POKER_ROOMS_MAX_CONNECTIONS_PER_ADDRESS")
      ->capture_default_str();
  app.add_option("--threads", config.threads,
                 "shards: event loops, each with its own rooms and their players' connections")
      ->envname("POKER_ROOMS_THREADS")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  app.add_option("--lobby-interval-ms", lobby_ms, "how often changed room lists go out")
      ->envname("POKER_ROOMS_LOBBY_INTERVAL_MS")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  app.add_option("--send-window-ms", send_window_ms,
                 "how long a connection's first queued message waits for more to share its "
                 "write (0: each batch's messages go out at its end); a quiet connection's "
                 "messages arrive up to this much later")
      ->envname("POKER_ROOMS_SEND_WINDOW_MS")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  app.add_option("--busy-send-window-ms", busy_window_ms,
                 "the send window of a shard whose thread is busy (see --busy-percent), so a "
                 "loaded server makes fewer, fuller writes; 0: none")
      ->envname("POKER_ROOMS_BUSY_SEND_WINDOW_MS")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  app.add_option("--busy-percent", config.busy_percent,
                 "how busy a shard's thread must be for its busy send window (0: always)")
      ->envname("POKER_ROOMS_BUSY_PERCENT")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  app.add_option("--pin-threads", config.pin_threads,
                 "true: each shard's thread runs on a CPU of its own, the first --threads of "
                 "those the process may use (e.g. under taskset)")
      ->envname("POKER_ROOMS_PIN_THREADS")
      ->capture_default_str();
  bool no_send_ring = !config.send_ring;
  app.add_flag("--no-send-ring", no_send_ring,
               "one system call per send, even where the kernel offers io_uring to send a "
               "batch's writes together")
      ->envname("POKER_ROOMS_NO_SEND_RING");
  app.add_option("--lobby-max-rooms", config.room_limits.max_listed_rooms,
                 "rooms in the room list a lobby member gets (those with free seats first)")
      ->envname("POKER_ROOMS_LOBBY_MAX_ROOMS")
      ->check(CLI::Range(size_t{1}, size_t{100000}))
      ->capture_default_str();
  app.add_option("--lobby-max-bytes", config.room_limits.max_list_bytes,
                 "bytes of the room list a lobby member gets")
      ->envname("POKER_ROOMS_LOBBY_MAX_BYTES")
      ->check(CLI::Range(size_t{256}, size_t{1} << 20))
      ->capture_default_str();
  app.add_option("--handshake-timeout", handshake_s,
                 "seconds for TLS, HTTP and WebSocket open/close")
      ->envname("POKER_ROOMS_HANDSHAKE_TIMEOUT")
      ->check(CLI::Range(1, 600))
      ->capture_default_str();
  app.add_option("--idle-timeout", idle_s,
                 "seconds of silence before a peer is dropped (pinged at half)")
      ->envname("POKER_ROOMS_IDLE_TIMEOUT")
      ->check(CLI::Range(2, 86400))
      ->capture_default_str();
  app.add_option("--max-room-players", max_room_players,
                 "players one room may hold; a room asked for with 0 or more gets this")
      ->envname("POKER_ROOMS_MAX_ROOM_PLAYERS")
      ->check(CLI::Range(1, 255))
      ->capture_default_str();
  app.add_option("--max-player-name", config.room_limits.max_player_name, "bytes of a player name")
      ->envname("POKER_ROOMS_MAX_PLAYER_NAME")
      ->capture_default_str();
  app.add_option("--max-room-name", config.room_limits.max_room_name, "bytes of a room name")
      ->envname("POKER_ROOMS_MAX_ROOM_NAME")
      ->capture_default_str();
  app.add_option("--port-file", config.port_file,
                 "write the bound port to this file once listening")
      ->envname("POKER_ROOMS_PORT_FILE");
  int cluster_ttl_ms = static_cast<int>(config.cluster_ttl.count());
  app.add_option("--cluster", config.cluster_url,
                 "join a cluster of nodes sharing one lobby through this Redis (redis://HOST:PORT)")
      ->envname("POKER_ROOMS_CLUSTER");
  app.add_option("--node-url", config.node_url,
                 "the address other nodes send this node's players to (ws://PUBLIC-HOST:PORT; port "
                 "0: the bound port); default: the listen address")
      ->envname("POKER_ROOMS_NODE_URL");
  app.add_option("--cluster-ttl-ms", cluster_ttl_ms,
                 "a node whose heartbeat is this old leaves every lobby (heartbeat at a third)")
      ->envname("POKER_ROOMS_CLUSTER_TTL_MS")
      ->check(CLI::Range(300, 600000))
      ->capture_default_str();
  app.add_option("--log-level", log_level, "trace, debug, info, warn, error, critical or off")
      ->envname("POKER_ROOMS_LOG_LEVEL")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  auto ep = rooms::parse_endpoint(listen);
  if (!ep) {
    std::fprintf(stderr, "poker-rooms: --listen wants HOST:PORT, got '%s'\n", listen.c_str());
    return 2;
  }
  config.host = ep->host;
  config.port = ep->port;
  config.lobby_flush = std::chrono::milliseconds(lobby_ms);
  config.send_window = std::chrono::milliseconds(send_window_ms);
  config.busy_send_window = std::chrono::milliseconds(busy_window_ms);
  config.send_ring = !no_send_ring;
  config.handshake_timeout = std::chrono::seconds(handshake_s);
  config.idle_timeout = std::chrono::seconds(idle_s);
  config.room_limits.max_room_players = static_cast<uint8_t>(max_room_players);
  config.cluster_ttl = std::chrono::milliseconds(cluster_ttl_ms);
  if (!config.node_url.empty() && config.node_url.rfind("ws://", 0) != 0 &&
      config.node_url.rfind("wss://", 0) != 0) {
    std::fprintf(stderr,
                 "poker-rooms: --node-url wants ws://HOST:PORT or wss://HOST:PORT, got '%s'\n",
                 config.node_url.c_str());
    return 2;
  }
  if (!config.cluster_url.empty() && config.node_url.empty()) {
    const bool v6 = config.host.find(':') != std::string::npos;
    config.node_url = std::string(config.tls() ? "wss://" : "ws://") + (v6 ? "[" : "") +
                      config.host + (v6 ? "]" : "") + ":0";
  }
  spdlog::set_level(spdlog::level::from_str(log_level));
  spdlog::flush_on(spdlog::level::info);
  raise_descriptor_limit();

  try {
    rooms::RoomsServer server(config);
    server.run();
  } catch (const std::exception& e) {
    spdlog::error("poker-rooms: {}", e.what());
    return 1;
  }
  return 0;
}
