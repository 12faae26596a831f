#include "services/rooms/inbound.h"

#include "platform/net/codec.h"

namespace rooms {

namespace http = boost::beast::http;

namespace {

std::string rate_reason(const ServerConfig& config) {
  return "message rate over " + std::to_string(static_cast<long>(config.max_msg_rate)) +
         " per second";
}

}  // namespace

std::string take_client_frame(RoomHost& host, ConnId id, RateLimiter& rate,
                              const ServerConfig& config, bool binary, std::string_view frame) {
  if (!binary) return "text frame";
  auto decoded = platform::net::decode_client_frame(frame);
  if (!decoded.ok()) return "malformed frame: " + decoded.error;
  if (!rate.take(static_cast<double>(decoded.messages.size()))) return rate_reason(config);
  if (!decoded.messages.empty()) host.receive(id, std::move(decoded.messages));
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
                                                               unsigned version) {
  const bool health = method_target == "GET /health";
  auto res = std::make_shared<http::response<http::string_body>>(
      health ? http::status::ok : http::status::not_found, version);
  res->set(http::field::server, "poker-rooms");
  res->set(http::field::content_type, "text/plain");
  res->keep_alive(false);
  res->body() = health ? "ok\n" : "not found\n";
  res->prepare_payload();
  return res;
}

bool OutQueue::add(const Delivery* first, const Delivery* last, size_t limit) {
  for (const Delivery* d = first; d != last; ++d) {
    if (d->close) {
      close_reason = d->reason;
      break;
    }
    if (!d->out) continue;
    bytes += d->out->bytes.size();
    messages.push_back(d->out);
  }
  if (bytes <= limit) return true;
  dropped = true;
  messages.clear();
  return false;
}

size_t OutQueue::take_frame(Outs& out, size_t max_frame) {
  size_t n = 0, taken = 0;
  while (n < messages.size() && (n == 0 || taken + messages[n]->bytes.size() <= max_frame)) {
    taken += messages[n]->bytes.size();
    n++;
  }
  if (n == messages.size()) {
    out.swap(messages);
    messages.clear();
  } else {
    out.assign(messages.begin(), messages.begin() + static_cast<ptrdiff_t>(n));
    messages.erase(messages.begin(), messages.begin() + static_cast<ptrdiff_t>(n));
  }
  return taken;
}

}  // namespace rooms
