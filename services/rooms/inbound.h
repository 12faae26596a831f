// What both kinds of session do with a client's input: the checks on one
// complete WebSocket message, and the plain HTTP answers.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "services/rooms/rate_limiter.h"
#include "services/rooms/room_host.h"
#include "services/rooms/server_config.h"

namespace rooms {

// Refuses text, malformed frames and floods; hands the messages of the rest
// to the host. Returns why the connection must go, or an empty text.
std::string take_client_frame(RoomHost& host, ConnId id, RateLimiter& rate,
                              const ServerConfig& config, bool binary, std::string_view frame);

// The answer to a request that is not a WebSocket upgrade: the health check or 404.
std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> http_answer(
    std::string_view method_target, unsigned version);

}  // namespace rooms
