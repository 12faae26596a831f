/*
 * Turns client input into either messages or a reason to close, answers plain HTTP requests, and
 * gathers outgoing deliveries into frames. An OutQueue is filled by add, checked by drop_if_over
 * and emptied by take_frame. Taking a frame lowers queued at once, while bytes still counts it as
 * in flight.
 */
#include "services/rooms/inbound.h"

#include <iterator>
#include <utility>

#include "platform/net/codec.h"
#include "services/rooms/room_host.h"

namespace rooms {

namespace http = boost::beast::http;

namespace {

std::string rate_reason(const ServerConfig& config) {
  return "message rate over " + std::to_string(static_cast<long>(config.max_msg_rate)) +
         " per second";
}

}  // namespace

std::string take_client_frame(RateLimiter& rate, const ServerConfig& config, bool binary,
                              std::string_view frame, std::vector<ClientMessage>& out) {
  if (!binary) return "text frame";
  auto decoded = platform::net::decode_client_frame(frame);
  if (!decoded.ok()) return "malformed frame: " + decoded.error;
  // The charge is one per message, not per frame, so batching gains a client nothing. Until this
  // passes, out is left untouched.
  if (!rate.take(static_cast<double>(decoded.messages.size()))) return rate_reason(config);
  out = std::move(decoded.messages);
  return {};
}

std::string take_control_frame(RateLimiter& rate, const ServerConfig& config) {
  return rate.take(1) ? std::string() : rate_reason(config);
}

std::string not_reading_reason(const ServerConfig& config) {
  return "outgoing queue over " + std::to_string(config.max_queue_bytes) +
         " bytes (client not reading)";
}

std::shared_ptr<http::response<http::string_body>> http_answer(std::string_view method_target,
                                                               unsigned version, RoomHost& host) {
  // The match is exact, so a query string or another method gets the 404.
  const bool health = method_target == "GET /health";
  const bool stats = method_target == "GET /stats";
  auto res = std::make_shared<http::response<http::string_body>>(
      health || stats ? http::status::ok : http::status::not_found, version);
  res->set(http::field::server, "poker-rooms");
  res->set(http::field::content_type, "text/plain");
  res->keep_alive(false);
  res->body() = health ? "ok\n" : stats ? host.stats_text() : "not found\n";
  res->prepare_payload();
  return res;
}

void OutQueue::add(Delivery& d) {
  if (dropped || close_reason) return;
  if (d.close) {
    close_reason = d.reason;
    return;
  }
  if (!d.out) return;
  const size_t n = d.out->bytes.size();
  bytes += n;
  queued += n;
  messages.push_back(std::move(d.out));  // no count to bump: the batch is done with it
}

bool OutQueue::drop_if_over(size_t limit) {
  // bytes includes what is in flight, so a stalled write counts towards the limit even when
  // messages is empty. Exactly at the limit is still allowed.
  if (dropped || bytes <= limit) return false;
  dropped = true;
  messages.clear();
  queued = 0;
  return true;
}

size_t OutQueue::take_frame(Outs& out, size_t max_frame) {
  if (messages.empty()) {
    queued = 0;  // cleared by a session that gave up on the peer
    out.clear();
    return 0;
  }
  if (queued <= max_frame || messages.size() == 1) {
    // The swap hands the old vector of out back to messages, so its capacity is reused.
    out.swap(messages);
    messages.clear();
    return std::exchange(queued, 0);
  }
  size_t n = 0, taken = 0;
  // The n == 0 test lets an oversized first message through alone. With sizes 10, 20, 30 and
  // max_frame 59, it takes 10 and 20, stops because 60 is over 59, and leaves queued at 30.
  while (n < messages.size() && (n == 0 || taken + messages[n]->bytes.size() <= max_frame)) {
    taken += messages[n]->bytes.size();
    n++;
  }
  const auto end = messages.begin() + static_cast<ptrdiff_t>(n);
  out.assign(std::make_move_iterator(messages.begin()), std::make_move_iterator(end));
  messages.erase(messages.begin(), end);
  queued -= taken;
  return taken;
}

}  // namespace rooms
