// A plain-TCP client connection that does its own WebSocket framing. Beast
// reads the HTTP request and answers the upgrade; after that frames are read
// and written on the socket directly, which keeps the per-message cost to a
// system call:
// - reads wait for readability and take what is there into a buffer of the
//   thread, so an idle connection holds no read buffer; only an incomplete
//   frame is kept per connection;
// - deliveries are written by the delivering thread when it runs the
//   connection's io_context (one thread each), at once, without a post: one
//   frame header and the shared encoded messages in one gathered send. What
//   queues while a write waits for the socket goes out together next, as one
//   frame of several messages.
// Bad frames, floods and a stalled reader close the connection with a reason.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/rooms/inbound.h"
#include "services/rooms/rate_limiter.h"
#include "services/rooms/room_host.h"
#include "services/rooms/server_config.h"

namespace rooms {

class RawSession;

// The sessions of one io_context that have deliveries from another thread
// waiting: one post wakes that thread for all of them, not one per session.
class ShardWakeups {
 public:
  explicit ShardWakeups(boost::asio::io_context& ioc) : ioc_(ioc) {}
  boost::asio::io_context& context() { return ioc_; }
  void add(std::shared_ptr<RawSession> session);

 private:
  void run();

  boost::asio::io_context& ioc_;
  std::mutex mu_;
  std::vector<std::shared_ptr<RawSession>> waiting_;
  std::vector<std::shared_ptr<RawSession>> running_;
  bool posted_ = false;
};

class RawSession : public Connection, public std::enable_shared_from_this<RawSession> {
 public:
  // Bound to its io_context's own executor: no type-erased executor on the hot path.
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                  boost::asio::io_context::executor_type>;
  using Timer =
      boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                        boost::asio::wait_traits<std::chrono::steady_clock>,
                                        boost::asio::io_context::executor_type>;

  // ticket lives as long as the session (the listener counts open connections with it).
  RawSession(Socket socket, ShardWakeups& wakeups, RoomHost& host, const ServerConfig& config,
             std::string peer, std::shared_ptr<void> ticket);
  ~RawSession() override;

  void start();
  void deliver(const Delivery* first, const Delivery* last) override;

 private:
  friend class ShardWakeups;
  struct Handshake;
  void flush_posted();
  using Outs = OutQueue::Outs;

  void on_request(const boost::system::error_code& ec);
  void answer_http(unsigned status, std::string body);
  void on_accept(const boost::system::error_code& ec);
  void wait_readable();
  void on_readable(const boost::system::error_code& ec);
  void take_bytes(char* data, size_t size);
  size_t parse(char* data, size_t size);
  void on_frame(bool fin, uint8_t opcode, char* payload, size_t size);
  void on_message(uint8_t opcode, std::string_view payload);
  void fail_framing(uint16_t code, std::string reason, bool kick);
  void send_control(uint8_t opcode, std::string_view payload);
  void drop_not_reading();
  void flush();
  void write_more();
  void write_done();
  void arm_timer(std::chrono::steady_clock::duration after);
  void on_timer(const boost::system::error_code& ec);
  void finish();
  std::string context() const;

  Socket socket_;
  ShardWakeups& wakeups_;
  Timer timer_;
  RoomHost& host_;
  const ServerConfig& config_;
  std::string peer_;
  std::shared_ptr<void> ticket_;
  ConnId id_ = 0;
  std::unique_ptr<Handshake> handshake_;  // the HTTP stage only
  RateLimiter rate_;

  // The connection's thread only.
  std::string partial_;  // an incomplete frame
  std::string message_;  // a fragmented message being put together
  uint8_t message_opcode_ = 0;
  bool in_message_ = false;
  bool open_ = false;
  bool rejected_ = false;                               // input is ignored; the close is on its way
  std::chrono::steady_clock::time_point last_heard_{};  // the last read from the peer
  bool pinged_ = false;                                 // since last_heard_
  bool close_sent_ = false;
  bool finished_ = false;
  bool write_active_ = false;
  std::string control_;  // control frames waiting for the next write
  std::string writing_control_;
  std::string close_frame_;
  Outs writing_;
  size_t writing_bytes_ = 0;
  char header_[10] = {};
  std::vector<boost::asio::const_buffer> buffers_;
  size_t buffer_index_ = 0;

  // Shared with the host strand.
  std::mutex mu_;
  OutQueue out_;
  bool flush_posted_ = false;
};

}  // namespace rooms
