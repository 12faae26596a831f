/*
 * Carries one client connection from accept to close: TLS handshake, HTTP request, then either a
 * single HTTP answer or an upgrade to the WebSocket read loop. Decoded messages, kicks and the
 * final close go into inputs_, which drain() runs on the home shard; deliveries come back through
 * out_, filled on that shard's thread and written on the session strand. in_mu_ is for the inputs
 * and the home, mu_ for the output and write_active_. Pending reads, writes and posted steps hold
 * a shared_ptr to the session, which keeps it alive between them.
 */
#include "services/rooms/session.h"

#include <spdlog/spdlog.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <span>
#include <type_traits>

#include "services/rooms/inbound.h"
#include "services/rooms/io_error.h"

namespace rooms {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using beast::error_code;

namespace {

template <class S>
constexpr bool is_tls() {
  return std::is_same_v<S, TlsStream>;
}

}  // namespace

// config is kept by reference and must outlive the session. Until on_accept() sets them, id_ is 0
// and home_ is null.
template <class NextLayer>
Session<NextLayer>::Session(NextLayer stream, Shard& shard, RoomHost& host,
                            const ServerConfig& config, std::string peer,
                            std::shared_ptr<void> ticket)
    : ws_(std::move(stream)),
      io_shard_(shard),
      host_(host),
      config_(config),
      peer_(std::move(peer)),
      ticket_(std::move(ticket)),
      rate_(config.max_msg_rate, config.msg_burst) {}

template <class NextLayer>
Session<NextLayer>::~Session() = default;

template <class NextLayer>
std::string Session<NextLayer>::context() const {
  if (id_) return "connection " + std::to_string(id_) + " (" + peer_ + ")";
  return "connection from " + peer_;
}

// Needs a shared_ptr to own the session already, since shared_from_this() throws otherwise.
template <class NextLayer>
void Session<NextLayer>::start() {
  // One deadline covers the TLS handshake, the request and a plain HTTP answer together: it is not
  // renewed between them, so a slow peer cannot add them up.
  beast::get_lowest_layer(ws_).expires_after(config_.handshake_timeout);
  if constexpr (is_tls<NextLayer>()) {
    ws_.next_layer().async_handshake(
        net::ssl::stream_base::server, [self = this->shared_from_this()](const error_code& ec) {
          if (ec) return report_io_error(ec, "TLS handshake", self->context());
          self->read_request();
        });
  } else {
    // Run the first step on the session's strand like every later one.
    net::dispatch(ws_.get_executor(), [self = this->shared_from_this()] { self->read_request(); });
  }
}

template <class NextLayer>
void Session<NextLayer>::read_request() {
  // With empty_body, a request that carries a body fails the read, as does a header over 8 KiB.
  parser_ = std::make_unique<http::request_parser<http::empty_body>>();
  parser_->header_limit(8 * 1024);
  http::async_read(
      ws_.next_layer(), in_, *parser_,
      [self = this->shared_from_this()](const error_code& ec, size_t) { self->on_request(ec); });
}

template <class NextLayer>
void Session<NextLayer>::on_request(const error_code& ec) {
  if (ec) return report_io_error(ec, "HTTP request", context());
  auto& req = parser_->get();
  if (websocket::is_upgrade(req)) {
    // The WebSocket stream brings its own timeouts; the deadline from start() would otherwise cut
    // a healthy connection.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(
        websocket::stream_base::timeout{config_.handshake_timeout, config_.idle_timeout, true});
    // A longer message fails the read with message_too_big, which on_frame() turns into a kick.
    ws_.read_message_max(config_.max_frame);
    ws_.auto_fragment(false);
    ws_.binary(true);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "poker-rooms"); }));
    // Pings and pongs are rate-limited like messages. Beast answers a ping only
    // once its write is done, so a client that does not read stalls its own reads.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close || rejected_) return;
      if (auto why = take_control_frame(rate_, config_); !why.empty()) reject(std::move(why));
    });
    ws_.async_accept(
        req, [self = this->shared_from_this()](const error_code& ec) { self->on_accept(ec); });
    return;
  }
  answer_http();
}

template <class NextLayer>
void Session<NextLayer>::answer_http() {
  auto& req = parser_->get();
  auto res = http_answer(std::string(req.method_string()) + " " + std::string(req.target()),
                         req.version(), host_);
  // async_write refers to the message without copying it, so the handler holds res until the write
  // is done.
  http::async_write(
      ws_.next_layer(), *res, [self = this->shared_from_this(), res](const error_code& ec, size_t) {
        if (ec) return report_io_error(ec, "HTTP answer", self->context());
        if constexpr (is_tls<NextLayer>()) {
          self->ws_.next_layer().async_shutdown([self](const error_code&) {});
        } else {
          error_code ignored;
          // Closes the sending side alone, so the peer gets the whole answer and then the end of
          // the stream.
          self->ws_.next_layer().socket().shutdown(net::socket_base::shutdown_send, ignored);
        }
      });
}

template <class NextLayer>
void Session<NextLayer>::on_accept(const error_code& ec) {
  parser_.reset();
  if (ec) return report_io_error(ec, "WebSocket handshake", context());
  // Ids are given after the upgrade, so health checks and failed handshakes never reach the
  // shard's open() and need no close().
  id_ = host_.next_id();
  // Must be set before the first read: with a null home, post_input() would mark a drain as posted
  // without posting one, and no later input would ask again.
  home_ = &io_shard_;  // on its thread now
  io_shard_.open(id_, this->shared_from_this(), peer_ + " (TLS)");
  read_frame();
}

template <class NextLayer>
void Session<NextLayer>::read_frame() {
  ws_.async_read(
      in_, [self = this->shared_from_this()](const error_code& ec, size_t) { self->on_frame(ec); });
}

template <class NextLayer>
void Session<NextLayer>::on_frame(const error_code& ec) {
  if (ec) {
    if (ec == websocket::error::message_too_big) {
      // Beast has already sent close code 1009; the kick logs it and makes the leave.
      post_input({Input::kick, {}, "frame over " + std::to_string(config_.max_frame) + " bytes"});
    } else {
      report_io_error(ec, "read", context());
    }
    hard_close();
    // Queued behind a kick from above, so the logic sees the reason before the disconnect. The
    // read loop ends here, so this is sent once.
    post_input({Input::close, {}, {}});
    return;
  }
  // After a rejection the loop keeps reading and discards the frames, so the end of the connection
  // is still noticed and reported as Input::close.
  if (!rejected_) {
    std::string_view frame(static_cast<const char*>(in_.data().data()), in_.size());
    std::vector<ClientMessage> messages;
    if (auto why = take_client_frame(rate_, config_, ws_.got_binary(), frame, messages);
        !why.empty())
      reject(std::move(why));
    else if (!messages.empty())
      post_input({Input::received, std::move(messages), {}});
  }
  // frame points into in_, so this comes after decoding; without it the next message would be
  // appended to this one.
  in_.consume(in_.size());
  read_frame();
}

// Input from this connection stops here; the logic answers with Closing and the close.
template <class NextLayer>
void Session<NextLayer>::reject(std::string reason) {
  rejected_ = true;
  post_input({Input::kick, {}, std::move(reason)});
}

// Any thread: queues the input and, unless a drain is on its way, asks the home shard for one.
template <class NextLayer>
void Session<NextLayer>::post_input(Input input) {
  Shard* target = nullptr;
  {
    std::lock_guard lock(in_mu_);
    inputs_.push_back(std::move(input));
    if (!drain_posted_) {
      drain_posted_ = true;
      target = home_;
    }
  }
  if (target)
    net::post(target->context(),
              [self = this->shared_from_this(), target] { self->drain(*target); });
}

// On shard `here`'s thread: runs the queued inputs if it is still the home;
// otherwise the drain goes on to the home. A move on the way leaves the rest
// for the new home (which has the adoption queued ahead of that drain).
template <class NextLayer>
void Session<NextLayer>::drain(Shard& here) {
  std::deque<Input> batch;
  Shard* forward = nullptr;
  {
    std::lock_guard lock(in_mu_);
    if (home_ != &here) {
      forward = home_;
    } else {
      batch.swap(inputs_);
      // Cleared under the same lock as the swap: an input queued later finds the flag down and
      // posts a new drain, so none is stranded. A forwarded drain leaves it set, as it is still on
      // its way.
      drain_posted_ = false;
    }
  }
  if (forward) {
    net::post(forward->context(),
              [self = this->shared_from_this(), forward] { self->drain(*forward); });
    return;
  }
  // Runs without in_mu_, because receive() can call move_to() or flush_queued(), which lock it
  // themselves.
  while (!batch.empty()) {
    Input in = std::move(batch.front());
    batch.pop_front();
    switch (in.kind) {
      case Input::received:
        if (here.receive(id_, std::move(in.messages))) {
          Shard* target = nullptr;
          {
            std::lock_guard lock(in_mu_);
            // True means the connection has left this shard. The unhandled inputs go back in front
            // of newer ones: with A, B, C taken, A causing the move and D arriving meanwhile, the
            // queue becomes B, C, D.
            inputs_.insert(inputs_.begin(), std::make_move_iterator(batch.begin()),
                           std::make_move_iterator(batch.end()));
            if (!inputs_.empty() && !drain_posted_) {
              drain_posted_ = true;
              target = home_;
            }
          }
          if (target)
            net::post(target->context(),
                      [self = this->shared_from_this(), target] { self->drain(*target); });
          return;
        }
        break;
      case Input::kick:
        here.kick(id_, std::move(in.reason));
        break;
      case Input::close:
        here.close(id_);
        break;
    }
  }
}

// On the old home's thread: the new home adopts it first, then inputs go there.
template <class NextLayer>
void Session<NextLayer>::move_to(Shard& to, Transfer transfer, std::vector<ClientMessage> rest) {
  net::post(to.context(),
            [self = this->shared_from_this(), &to, transfer = std::move(transfer),
             rest = std::move(rest)]() mutable { to.adopt(self, transfer, std::move(rest)); });
  // Changed after the post above: the other way round, a drain from the I/O thread could reach the
  // new shard before the adoption.
  std::lock_guard lock(in_mu_);
  home_ = &to;
}

// Adds to the queue without writing; the shard queues a whole batch, then calls flush_queued().
template <class NextLayer>
void Session<NextLayer>::queue(Delivery& delivery) {
  std::lock_guard lock(mu_);
  out_.add(delivery);
}

template <class NextLayer>
void Session<NextLayer>::flush_queued() {
  bool post_write = false;
  bool stalled_now = false;
  {
    std::lock_guard lock(mu_);
    if (out_.dropped) return;
    // The peer stopped reading: nothing more can reach it, so drop it hard.
    stalled_now = out_.drop_if_over(config_.max_queue_bytes);
    // Claimed here, before the post, so that later flushes start no second write; the running one
    // picks up what they queued.
    if (!stalled_now && !write_active_) post_write = write_active_ = true;
  }
  if (stalled_now) {
    post_input({Input::kick, {}, not_reading_reason(config_)});
    // ws_ belongs to the session strand, while this runs on the home shard's thread. The closed
    // socket then fails the read, which posts the close after the kick.
    net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->hard_close(); });
  } else if (post_write) {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->start_write(); });
  }
}

// Tells the shard not to hold this connection for the send window. With a limit of 16384, 16383
// queued bytes may wait and 16384 go at once.
template <class NextLayer>
bool Session<NextLayer>::urgent(size_t bytes) {
  std::lock_guard lock(mu_);
  return out_.close_reason || out_.dropped || out_.bytes >= bytes;
}

template <class NextLayer>
void Session<NextLayer>::start_write() {
  std::unique_lock lock(mu_);
  if (out_.dropped) return;
  // A close waits until the queued messages are out. write_active_ stays set once closing starts,
  // so flush_queued() posts no write behind the close frame.
  if (out_.messages.empty()) {
    if (out_.close_reason && !closing_) {
      closing_ = true;
      std::string reason = out_.close_reason->substr(0, 120);  // a close frame holds 123 bytes
      lock.unlock();
      auto code = *out_.close_reason == kStoppingReason ? websocket::close_code::going_away
                                                        : websocket::close_code::policy_error;
      ws_.async_close(websocket::close_reason(code, reason),
                      [self = this->shared_from_this()](const error_code& ec) {
                        report_io_error(ec, "close", self->context());
                      });
      return;
    }
    write_active_ = false;
    return;
  }
  // Everything queued, up to one frame's worth, goes out as one frame.
  writing_bytes_ = out_.take_frame(writing_, config_.max_frame);
  lock.unlock();
  buffers_.clear();
  // The buffers point into the shared message bytes; writing_ keeps those alive, and both vectors
  // must stay untouched until on_write().
  for (auto& o : writing_) buffers_.emplace_back(o->bytes.data(), o->bytes.size());
  ws_.async_write(
      std::span<const net::const_buffer>(buffers_),
      [self = this->shared_from_this()](const error_code& ec, size_t) { self->on_write(ec); });
}

template <class NextLayer>
void Session<NextLayer>::on_write(const error_code& ec) {
  if (!ec) {
    io_shard_.counters().sent(writing_bytes_);
    io_shard_.counters().wrote_messages(writing_.size());
  }
  writing_.clear();
  if (ec) {
    report_io_error(ec, "write", context());
    // write_active_ stays set, so nothing more is written; the failing read reports the close.
    return hard_close();
  }
  {
    std::lock_guard lock(mu_);
    // Bytes in flight count towards max_queue_bytes until now: with 64 KiB being written and a 1
    // MiB limit, 960 KiB may queue behind them.
    out_.bytes -= writing_bytes_;
  }
  start_write();
}

// Closes the socket under every pending operation; the read loop then ends
// and tells the host.
template <class NextLayer>
void Session<NextLayer>::hard_close() {
  beast::get_lowest_layer(ws_).close();
}

// Matches the extern template in the header. The member bodies are in this source, so another
// stream type needs its own line here to link.
template class Session<TlsStream>;

}  // namespace rooms
