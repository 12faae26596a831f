// What both kinds of session share: the checks on one complete WebSocket
// message from the client, the plain HTTP answers and the outgoing queue.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/rooms/rate_limiter.h"
#include "services/rooms/server_config.h"
#include "services/rooms/shard.h"

namespace rooms {
class RoomHost;
}

namespace rooms {

// Refuses text, malformed frames and floods; the messages of the rest go into
// out. Returns why the connection must go, or an empty text.
std::string take_client_frame(RateLimiter& rate, const ServerConfig& config, bool binary,
                              std::string_view frame, std::vector<ClientMessage>& out);
// A ping or pong from the client counts against the rate like a message.
// Returns why the connection must go, or an empty text.
std::string take_control_frame(RateLimiter& rate, const ServerConfig& config);
// The close reason of a connection whose unsent data went over the limit.
std::string not_reading_reason(const ServerConfig& config);

// The answer to a request that is not a WebSocket upgrade: the health check,
// the counters (GET /stats) or 404.
std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> http_answer(
    std::string_view method_target, unsigned version, RoomHost& host);

// The deliveries waiting for one connection (a plain session uses it on its
// thread only, a TLS one under its mutex).
struct OutQueue {
  using Outs = std::vector<std::shared_ptr<const platform::net::Outbound>>;
  Outs messages;
  size_t bytes = 0;   // queued and in flight
  size_t queued = 0;  // of messages: what take_frame has not taken yet
  std::optional<std::string> close_reason;
  bool dropped = false;  // nothing more is queued

  // Queues one delivery, taking its message; nothing after a close.
  void add(Delivery& d);
  // What is queued is over limit (the peer stopped reading): the queue is
  // dropped and true comes back.
  bool drop_if_over(size_t limit);
  // Moves the next frame's messages (at least one, at most max_frame bytes
  // unless one alone is larger) into out, replacing what it held; returns
  // their bytes. When all of them fit it reads none of them.
  size_t take_frame(Outs& out, size_t max_frame);
};

}  // namespace rooms
