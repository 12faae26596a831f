// A plain-TCP client connection that does its own WebSocket framing. Beast
// reads the HTTP request and answers the upgrade; after that frames are read
// and written on the socket directly, which keeps the per-message cost to a
// system call:
// - a read starts in a 256-byte buffer of the connection, taken at once when
//   bytes are there (no system call to re-arm the socket's readiness), and
//   goes on in a large buffer of the thread when that fills; beyond it only
//   an incomplete frame is kept per connection;
// - the messages of a frame go straight into the room logic of the shard the
//   connection lives on, on the same thread;
// - deliveries are written when the shard hands them out, at once: one frame
//   header and the shared encoded messages in one gathered send. What queues
//   while a write waits for the socket goes out together next, as one frame of
//   several messages.
// Bad frames, floods and a stalled reader close the connection with a reason.
//
// A session lives on one shard at a time, and everything it does runs on that
// shard's thread. When its player goes to a room of another shard the
// session moves there: it stops reading, lets its write in flight finish,
// hands the socket's descriptor over and carries on on the other shard's
// thread with what it had read and not yet handled.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/rooms/inbound.h"
#include "services/rooms/rate_limiter.h"
#include "services/rooms/room_host.h"
#include "services/rooms/server_config.h"
#include "services/rooms/shard.h"

namespace rooms {

class RawSession : public Connection, public std::enable_shared_from_this<RawSession> {
 public:
  // Bound to its io_context's own executor: no type-erased executor on the hot path.
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                  boost::asio::io_context::executor_type>;
  using Timer =
      boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                        boost::asio::wait_traits<std::chrono::steady_clock>,
                                        boost::asio::io_context::executor_type>;

  // socket belongs to shard's io_context. ticket lives as long as the session
  // (the listener counts open connections with it).
  RawSession(Socket socket, Shard& shard, RoomHost& host, const ServerConfig& config,
             std::string peer, std::shared_ptr<void> ticket);
  ~RawSession() override;

  void start();
  void queue(Delivery& delivery) override;
  void flush_queued() override;
  bool urgent(size_t bytes) override;
  void move_to(Shard& to, Transfer transfer, std::vector<ClientMessage> rest) override;
  void batch_sent(int result) override;

 private:
  struct Handshake;
  struct Move {
    Shard* to = nullptr;
    Transfer transfer;
    std::vector<ClientMessage> rest;
  };
  using Outs = OutQueue::Outs;

  void on_request(const boost::system::error_code& ec);
  void on_accept(const boost::system::error_code& ec);
  void wait_readable();
  void on_received(const boost::system::error_code& ec, size_t n);
  void read_more();
  void take_bytes(char* data, size_t size);
  size_t parse(char* data, size_t size);
  void on_frame(bool fin, uint8_t opcode, char* payload, size_t size);
  void on_message(uint8_t opcode, std::string_view payload);
  void fail_framing(uint16_t code, std::string reason, bool kick);
  void send_control(uint8_t opcode, std::string_view payload);
  void drop_not_reading();
  void flush();
  void write_more();
  void advance(size_t n);
  void write_done();
  void complete_move();
  void arrive(Move move, int fd);
  void resume();
  void arm_timer(std::chrono::steady_clock::duration after);
  void on_timer(const boost::system::error_code& ec);
  void finish();
  std::string context() const;

  std::optional<Socket> socket_;  // empty while moving between shards
  std::optional<Timer> timer_;
  boost::asio::ip::tcp protocol_;
  Shard* shard_;
  RoomHost& host_;
  const ServerConfig& config_;
  std::string peer_;
  std::shared_ptr<void> ticket_;
  ConnId id_ = 0;
  std::unique_ptr<Handshake> handshake_;  // the HTTP stage only
  RateLimiter rate_;

  // Every member below is used on the session's current shard's thread only.
  std::array<char, 256> first_;  // where each read starts (most client frames fit)
  std::string partial_;          // unhandled bytes: an incomplete frame, or what waits for a move
  std::string message_;          // a fragmented message being put together
  uint8_t message_opcode_ = 0;
  bool in_message_ = false;
  bool open_ = false;
  bool rejected_ = false;                               // input is ignored; the close is on its way
  std::chrono::steady_clock::time_point last_heard_{};  // the last read from the peer
  bool pinged_ = false;                                 // since last_heard_
  bool close_sent_ = false;
  bool finished_ = false;
  bool write_active_ = false;
  std::optional<Move> moving_;  // set from move_to until the other shard has it
  // Bumped when the timer moves to another shard, so that a wait already due on
  // the old one does nothing (it runs there, on the old thread).
  std::atomic<uint32_t> timer_epoch_{0};
  std::string control_;  // control frames waiting for the next write
  std::string writing_control_;
  std::string close_frame_;
  OutQueue out_;
  Outs writing_;
  size_t writing_bytes_ = 0;
  char header_[10] = {};
  std::vector<boost::asio::const_buffer> buffers_;
  std::string wire_;  // buffers_ in one piece, for a send in the shard's batch
  size_t buffer_index_ = 0;
};

}  // namespace rooms
