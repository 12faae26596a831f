// One TLS client connection (plain ones are RawSession): TLS handshake (when on), the HTTP request
// (health check or WebSocket upgrade), then the WebSocket loop. Reads decode each frame and hand
// its messages to the room host; deliveries queue here and are written with one write in flight:
// everything queued behind it goes out in the next write as one frame of several messages, each
// message's encoded bytes shared with the other receivers. Bad frames, floods and a stalled reader
// close the connection with a reason.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/rooms/inbound.h"
#include "services/rooms/rate_limiter.h"
#include "services/rooms/room_host.h"
#include "services/rooms/server_config.h"

namespace rooms {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

template <class NextLayer>
class Session : public Connection, public std::enable_shared_from_this<Session<NextLayer>> {
 public:
  // ticket lives as long as the session (the listener counts open connections with it).
  Session(NextLayer stream, RoomHost& host, const ServerConfig& config, std::string peer,
          std::shared_ptr<void> ticket);
  ~Session() override;

  void start();
  void deliver(const Delivery* first, const Delivery* last) override;

 private:
  void read_request();
  void on_request(const boost::beast::error_code& ec);
  void answer_http();
  void on_accept(const boost::beast::error_code& ec);
  void read_frame();
  void on_frame(const boost::beast::error_code& ec);
  void reject(std::string reason);
  void start_write();
  void on_write(const boost::beast::error_code& ec);
  void hard_close();
  std::string context() const;

  boost::beast::websocket::stream<NextLayer> ws_;
  RoomHost& host_;
  const ServerConfig& config_;
  std::string peer_;
  std::shared_ptr<void> ticket_;
  ConnId id_ = 0;
  boost::beast::flat_buffer in_;
  std::unique_ptr<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  RateLimiter rate_;
  bool rejected_ = false;  // stop handling input; the close is on its way

  // Shared with the host strand.
  std::mutex mu_;
  OutQueue out_;
  bool write_active_ = false;

  // Session strand only.
  std::vector<std::shared_ptr<const platform::net::Outbound>> writing_;
  std::vector<boost::asio::const_buffer> buffers_;
  size_t writing_bytes_ = 0;
  bool closing_ = false;
};

extern template class Session<TlsStream>;

}  // namespace rooms
