// One TLS client connection (plain ones are RawSession): TLS handshake (when on), the HTTP request
// (health check or WebSocket upgrade), then the WebSocket loop. Reads decode each frame and hand
// its messages to the room logic; deliveries queue here and are written with one write in flight:
// everything queued behind it goes out in the next write as one frame of several messages, each
// message's encoded bytes shared with the other receivers. Bad frames, floods and a stalled reader
// close the connection with a reason.
//
// Its I/O stays on the shard that accepted it (Beast's TLS stream cannot change event loops), while
// its player's room may live on another: the "home" shard, which runs the rules for it. What it
// reads goes into a queue of its own that the home shard drains, so that the order holds across a
// change of home; its home's deliveries reach it from that shard's thread.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/rooms/inbound.h"
#include "services/rooms/rate_limiter.h"
#include "services/rooms/room_host.h"
#include "services/rooms/server_config.h"
#include "services/rooms/shard.h"

namespace rooms {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

template <class NextLayer>
class Session : public Connection, public std::enable_shared_from_this<Session<NextLayer>> {
 public:
  // The stream belongs to shard's io_context. ticket lives as long as the session
  // (the listener counts open connections with it).
  Session(NextLayer stream, Shard& shard, RoomHost& host, const ServerConfig& config,
          std::string peer, std::shared_ptr<void> ticket);
  ~Session() override;

  void start();
  void queue(Delivery& delivery) override;
  void flush_queued() override;
  bool urgent(size_t bytes) override;
  void move_to(Shard& to, Transfer transfer, std::vector<ClientMessage> rest) override;

 private:
  void read_request();
  void on_request(const boost::beast::error_code& ec);
  void answer_http();
  void on_accept(const boost::beast::error_code& ec);
  void read_frame();
  void on_frame(const boost::beast::error_code& ec);
  void reject(std::string reason);
  struct Input {
    enum Kind { received, kick, close } kind;
    std::vector<ClientMessage> messages;
    std::string reason;
  };
  void post_input(Input input);
  void drain(Shard& here);
  void start_write();
  void on_write(const boost::beast::error_code& ec);
  void hard_close();
  std::string context() const;

  boost::beast::websocket::stream<NextLayer> ws_;
  Shard& io_shard_;
  RoomHost& host_;
  const ServerConfig& config_;
  std::string peer_;
  std::shared_ptr<void> ticket_;
  ConnId id_ = 0;
  boost::beast::flat_buffer in_;
  std::unique_ptr<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  RateLimiter rate_;
  bool rejected_ = false;  // stop handling input; the close is on its way

  // Shared with the home shard.
  std::mutex mu_;
  OutQueue out_;
  bool write_active_ = false;

  // Inputs waiting for the home shard.
  std::mutex in_mu_;
  std::deque<Input> inputs_;
  bool drain_posted_ = false;
  Shard* home_ = nullptr;

  // Session strand only.
  std::vector<std::shared_ptr<const platform::net::Outbound>> writing_;
  std::vector<boost::asio::const_buffer> buffers_;
  size_t writing_bytes_ = 0;
  bool closing_ = false;
};

extern template class Session<TlsStream>;

}  // namespace rooms
