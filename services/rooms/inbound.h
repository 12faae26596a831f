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
#include "services/rooms/room_host.h"
#include "services/rooms/server_config.h"

namespace rooms {

// Refuses text, malformed frames and floods; hands the messages of the rest
// to the host. Returns why the connection must go, or an empty text.
std::string take_client_frame(RoomHost& host, ConnId id, RateLimiter& rate,
                              const ServerConfig& config, bool binary, std::string_view frame);
// A ping or pong from the client counts against the rate like a message.
// Returns why the connection must go, or an empty text.
std::string take_control_frame(RateLimiter& rate, const ServerConfig& config);
// The close reason of a connection whose unsent data went over the limit.
std::string not_reading_reason(const ServerConfig& config);

// The answer to a request that is not a WebSocket upgrade: the health check or 404.
std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> http_answer(
    std::string_view method_target, unsigned version);

// The deliveries waiting for one connection; the session guards it with its mutex.
struct OutQueue {
  using Outs = std::vector<std::shared_ptr<const platform::net::Outbound>>;
  Outs messages;
  size_t bytes = 0;  // queued and in flight
  std::optional<std::string> close_reason;
  bool dropped = false;  // nothing more is queued

  // Queues one batch's deliveries, up to a close. False when that goes over
  // limit (the peer stopped reading): the queue is dropped then.
  bool add(const Delivery* first, const Delivery* last, size_t limit);
  // Moves the next frame's messages (at least one, at most max_frame bytes
  // unless one alone is larger) into out; returns their bytes.
  size_t take_frame(Outs& out, size_t max_frame);
};

}  // namespace rooms
