#include "services/rooms/raw_session.h"

#include <spdlog/spdlog.h>

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <span>

#include "services/rooms/inbound.h"
#include "services/rooms/io_error.h"

namespace rooms {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// Opcodes and close codes of RFC 6455.
constexpr uint8_t kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9,
                  kPong = 0xA;
constexpr uint16_t kGoingAway = 1001, kProtocolError = 1002, kPolicy = 1008, kTooBig = 1009;

// Room for the largest frame and its header; shared by the connections of a thread.
constexpr size_t kReadChunk = 64 * 1024;

bool would_block(const error_code& ec) {
  return ec == net::error::would_block || ec == net::error::try_again;
}

// Writes a server frame header (final, unmasked) into out; returns its length.
size_t frame_header(char* out, uint8_t opcode, size_t size) {
  out[0] = static_cast<char>(0x80 | opcode);
  if (size < 126) {
    out[1] = static_cast<char>(size);
    return 2;
  }
  if (size <= 0xFFFF) {
    out[1] = 126;
    out[2] = static_cast<char>(size >> 8);
    out[3] = static_cast<char>(size);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; i++) out[2 + i] = static_cast<char>(uint64_t(size) >> (56 - 8 * i));
  return 10;
}

std::string close_payload(uint16_t code, std::string_view reason) {
  std::string p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code));
  p.append(reason.substr(0, 120));  // a control frame holds 125 bytes
  return p;
}

}  // namespace

struct RawSession::Handshake {
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  std::optional<websocket::stream<Socket&>> ws;
};

RawSession::RawSession(Socket socket, Shard& shard, RoomHost& host, const ServerConfig& config,
                       std::string peer, std::shared_ptr<void> ticket)
    : socket_(std::move(socket)),
      timer_(socket_->get_executor()),
      protocol_(boost::asio::ip::tcp::v4()),
      shard_(&shard),
      host_(host),
      config_(config),
      peer_(std::move(peer)),
      ticket_(std::move(ticket)),
      rate_(config.max_msg_rate, config.msg_burst) {}

RawSession::~RawSession() = default;

std::string RawSession::context() const {
  if (id_) return "connection " + std::to_string(id_) + " (" + peer_ + ")";
  return "connection from " + peer_;
}

void RawSession::start() {
  net::dispatch(socket_->get_executor(), [self = shared_from_this()] {
    error_code ec;
    auto local = self->socket_->local_endpoint(ec);
    if (!ec) self->protocol_ = local.protocol();
    self->handshake_ = std::make_unique<Handshake>();
    self->handshake_->parser.header_limit(8 * 1024);
    self->arm_timer(self->config_.handshake_timeout);
    http::async_read(*self->socket_, self->handshake_->buffer, self->handshake_->parser,
                     [self](const error_code& ec, size_t) { self->on_request(ec); });
  });
}

void RawSession::on_request(const error_code& ec) {
  if (ec) {
    report_io_error(ec, "HTTP request", context());
    return finish();
  }
  auto& req = handshake_->parser.get();
  if (websocket::is_upgrade(req)) {
    auto& ws = handshake_->ws.emplace(*socket_);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "poker-rooms"); }));
    ws.async_accept(req,
                    [self = shared_from_this()](const error_code& ec) { self->on_accept(ec); });
    return;
  }
  auto res = http_answer(std::string(req.method_string()) + " " + std::string(req.target()),
                         req.version(), host_);
  http::async_write(*socket_, *res, [self = shared_from_this(), res](const error_code& ec, size_t) {
    if (ec) report_io_error(ec, "HTTP answer", self->context());
    error_code ignored;
    self->socket_->shutdown(net::socket_base::shutdown_send, ignored);
    self->timer_->cancel();
  });
}

void RawSession::on_accept(const error_code& ec) {
  if (ec) {
    report_io_error(ec, "WebSocket handshake", context());
    return finish();
  }
  // Bytes the client sent right behind its request are its first frames.
  std::string early = beast::buffers_to_string(handshake_->buffer.data());
  handshake_.reset();
  open_ = true;
  error_code ignored;
  socket_->non_blocking(true, ignored);
  id_ = host_.next_id();
  shard_->open(id_, shared_from_this(), peer_);
  last_heard_ = std::chrono::steady_clock::now();
  arm_timer(std::chrono::milliseconds(config_.idle_timeout) / 2);
  if (!early.empty()) take_bytes(early.data(), early.size());
  if (!finished_ && !moving_) wait_readable();
}

// The first bytes of each read land in a small buffer of the connection's
// own, read at once if they are there: waiting for more then costs no system
// call to re-arm the socket's readiness (a bare wait would make one). A read
// that fills it goes on in the thread's large buffer.
void RawSession::wait_readable() {
  socket_->async_receive(
      net::buffer(first_),
      [self = shared_from_this()](const error_code& ec, size_t n) { self->on_received(ec, n); });
}

void RawSession::on_received(const error_code& ec, size_t n) {
  if (finished_) return;
  if (ec) {
    report_io_error(ec, "read", context());
    return finish();
  }
  last_heard_ = std::chrono::steady_clock::now();
  pinged_ = false;
  take_bytes(first_.data(), n);
  if (finished_ || moving_) return;  // a move goes on reading on the other shard
  if (n == first_.size()) return read_more();
  wait_readable();
}

void RawSession::read_more() {
  thread_local std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  for (;;) {
    error_code rec;
    size_t n = socket_->read_some(net::buffer(chunk.get(), kReadChunk), rec);
    if (would_block(rec)) break;
    if (rec) {
      report_io_error(rec, "read", context());
      return finish();
    }
    last_heard_ = std::chrono::steady_clock::now();
    pinged_ = false;
    take_bytes(chunk.get(), n);
    if (finished_ || moving_) return;  // a move goes on reading on the other shard
    if (n < kReadChunk) break;         // drained; the next wait says when more is there
  }
  wait_readable();
}

void RawSession::take_bytes(char* data, size_t size) {
  if (partial_.empty()) {
    size_t used = parse(data, size);
    if (!finished_ && used < size) partial_.assign(data + used, size - used);
    return;
  }
  partial_.append(data, size);
  size_t used = parse(partial_.data(), partial_.size());
  partial_.erase(0, used);
  if (partial_.empty() && partial_.capacity() > 1024) std::string().swap(partial_);
}

// Handles every complete frame at the start of data, until the session
// finishes or moves; returns the bytes used.
size_t RawSession::parse(char* data, size_t size) {
  size_t pos = 0;
  while (!finished_ && !moving_ && size - pos >= 2) {
    const auto* p = reinterpret_cast<const uint8_t*>(data + pos);
    const size_t avail = size - pos;
    const bool fin = p[0] & 0x80;
    const uint8_t opcode = p[0] & 0x0F;
    uint64_t len = p[1] & 0x7F;
    size_t head = 2;
    if (len == 126) {
      if (avail < 4) break;
      len = (uint64_t(p[2]) << 8) | p[3];
      head = 4;
    } else if (len == 127) {
      if (avail < 10) break;
      len = 0;
      for (int i = 0; i < 8; i++) len = (len << 8) | p[2 + i];
      head = 10;
    }
    const bool control = opcode >= kClose;
    if ((p[0] & 0x70) || !(p[1] & 0x80) || (opcode > kBinary && opcode < kClose) ||
        opcode > kPong || (control && (!fin || len > 125))) {
      fail_framing(kProtocolError, "bad WebSocket frame", false);
      return size;
    }
    if (!control && (in_message_ ? message_.size() : 0) + len > config_.max_frame) {
      fail_framing(kTooBig, "frame over " + std::to_string(config_.max_frame) + " bytes", true);
      return size;
    }
    head += 4;
    if (avail < head + len) break;
    const uint8_t* key = p + head - 4;
    char* payload = data + pos + head;
    for (size_t i = 0; i < len; i++) payload[i] = static_cast<char>(payload[i] ^ key[i & 3]);
    pos += head + len;
    on_frame(fin, opcode, payload, static_cast<size_t>(len));
  }
  return pos;
}

void RawSession::on_frame(bool fin, uint8_t opcode, char* payload, size_t size) {
  switch (opcode) {
    case kClose:
      // The peer ends it: answer in kind unless a data write is half done, then go.
      if (!close_sent_ && !write_active_) {
        uint16_t code =
            size >= 2 ? uint16_t((uint8_t(payload[0]) << 8) | uint8_t(payload[1])) : uint16_t(1000);
        char head[10];
        std::string body = close_payload(code, {});
        size_t h = frame_header(head, kClose, body.size());
        std::array<net::const_buffer, 2> bufs{net::buffer(head, h), net::buffer(body)};
        error_code ignored;
        socket_->write_some(bufs, ignored);
      }
      return finish();
    case kPing:
    case kPong:
      // Control frames cost the server like messages: rate-limited, and their
      // answers count against the unsent-data limit.
      if (rejected_) return;
      if (auto why = take_control_frame(rate_, config_); !why.empty()) {
        rejected_ = true;
        shard_->kick(id_, std::move(why));
        return;
      }
      if (opcode == kPing) send_control(kPong, std::string_view(payload, size));
      return;
    case kContinuation:
      if (!in_message_) return fail_framing(kProtocolError, "bad WebSocket frame", false);
      message_.append(payload, size);
      if (fin) {
        in_message_ = false;
        std::string whole = std::move(message_);
        message_ = {};
        on_message(message_opcode_, whole);
      }
      return;
    default:  // text or binary
      if (in_message_) return fail_framing(kProtocolError, "bad WebSocket frame", false);
      if (fin) return on_message(opcode, std::string_view(payload, size));
      in_message_ = true;
      message_opcode_ = opcode;
      message_.assign(payload, size);
  }
}

void RawSession::on_message(uint8_t opcode, std::string_view payload) {
  if (rejected_) return;
  std::vector<ClientMessage> messages;
  std::string why = take_client_frame(rate_, config_, opcode == kBinary, payload, messages);
  if (!why.empty()) {
    // Input stops here; the logic answers with Closing and the close.
    rejected_ = true;
    shard_->kick(id_, std::move(why));
    return;
  }
  if (!messages.empty()) shard_->receive(id_, std::move(messages));
}

// The stream cannot go on: a close frame with code, then the socket closes.
// kick: the logic hears why (it logs it); otherwise the framing fault is logged here.
void RawSession::fail_framing(uint16_t code, std::string reason, bool kick) {
  if (kick) {
    shard_->kick(id_, reason);
  } else {
    spdlog::warn("{}: read failed: {}", context(), reason);
  }
  if (!write_active_ && !close_sent_) {
    char head[10];
    std::string body = close_payload(code, reason);
    size_t h = frame_header(head, kClose, body.size());
    std::array<net::const_buffer, 2> bufs{net::buffer(head, h), net::buffer(body)};
    error_code ignored;
    socket_->write_some(bufs, ignored);
  }
  finish();
}

void RawSession::send_control(uint8_t opcode, std::string_view payload) {
  char head[10];
  const size_t h = frame_header(head, opcode, payload.size());
  if (write_active_ && out_.bytes + control_.size() + h + payload.size() > config_.max_queue_bytes)
    return drop_not_reading();  // the socket is full: what waits for it must stay under the limit
  control_.append(head, h);
  control_.append(payload);
  if (!write_active_) flush();
}

// The peer stopped reading: nothing more can reach it, so the TCP connection goes.
void RawSession::drop_not_reading() {
  if (out_.dropped) return;
  out_.dropped = true;
  out_.messages.clear();
  rejected_ = true;
  shard_->kick(id_, not_reading_reason(config_));
  finish();
}

void RawSession::queue(Delivery& delivery) {
  out_.add(delivery);
}

void RawSession::flush_queued() {
  if (out_.drop_if_over(config_.max_queue_bytes)) {
    // The peer stopped reading: nothing more can reach it.
    shard_->kick(id_, not_reading_reason(config_));
    net::post(socket_->get_executor(), [self = shared_from_this()] { self->finish(); });
    return;
  }
  if (!write_active_) flush();
}

bool RawSession::urgent(size_t bytes) {
  return out_.close_reason || out_.dropped || out_.bytes >= bytes;
}

// Starts a write of the control frames and of everything queued, up to one
// frame's worth, as one frame. No write active.
void RawSession::flush() {
  if (finished_ || moving_ || out_.dropped) return;
  bool send_close = false;
  uint16_t close_code = kPolicy;
  std::string close_reason;
  writing_bytes_ = out_.take_frame(writing_, config_.max_frame);
  if (out_.messages.empty() && out_.close_reason && !close_sent_) {
    send_close = true;
    close_reason = *out_.close_reason;
    if (close_reason == kStoppingReason) close_code = kGoingAway;
  }
  if (writing_.empty() && control_.empty() && !send_close) return;
  writing_control_.swap(control_);
  control_.clear();
  // In the shard's batch the frames go out of one buffer, so the kernel copies
  // no list of pieces; alone, one gathered send of the pieces as they are.
  const bool batch = shard_->batching();
  buffers_.clear();
  wire_.clear();
  auto put = [&](const char* data, size_t size) {
    if (batch)
      wire_.append(data, size);
    else
      buffers_.push_back(net::buffer(data, size));
  };
  if (!writing_control_.empty()) put(writing_control_.data(), writing_control_.size());
  if (!writing_.empty()) {
    put(header_, frame_header(header_, kBinary, writing_bytes_));
    for (auto& o : writing_) put(o->bytes.data(), o->bytes.size());
  }
  if (send_close) {
    // Behind everything else; the peer's answer (or the timer) ends the connection.
    close_sent_ = true;
    char head[10];
    std::string body = close_payload(close_code, close_reason);
    close_frame_.assign(head, frame_header(head, kClose, body.size()));
    close_frame_.append(body);
    put(close_frame_.data(), close_frame_.size());
    arm_timer(config_.handshake_timeout);
  }
  if (batch) buffers_.push_back(net::buffer(wire_));
  buffer_index_ = 0;
  write_active_ = true;
  shard_->counters().wrote_messages(writing_.size());
  if (batch && shard_->send_in_batch(this, socket_->native_handle(), wire_.data(), wire_.size()))
    return;
  write_more();
}

void RawSession::batch_sent(int result) {
  if (finished_) return;
  if (result == -EAGAIN || result == -EWOULDBLOCK) return write_more();
  if (result < 0) {
    report_io_error(error_code(-result, boost::system::system_category()), "write", context());
    return finish();
  }
  shard_->counters().sent(static_cast<size_t>(result));
  advance(static_cast<size_t>(result));
  if (buffer_index_ < buffers_.size()) return write_more();
  write_done();
}

// Past the n bytes just written.
void RawSession::advance(size_t n) {
  while (n > 0 && buffer_index_ < buffers_.size()) {
    auto& b = buffers_[buffer_index_];
    if (n >= b.size()) {
      n -= b.size();
      buffer_index_++;
    } else {
      b += n;
      n = 0;
    }
  }
}

void RawSession::write_more() {
  while (buffer_index_ < buffers_.size()) {
    error_code ec;
    std::span<const net::const_buffer> rest(buffers_.data() + buffer_index_,
                                            buffers_.size() - buffer_index_);
    size_t n = socket_->write_some(rest, ec);
    if (!ec) shard_->counters().sent(n);
    if (would_block(ec)) {
      socket_->async_wait(net::socket_base::wait_write,
                          [self = shared_from_this()](const error_code& ec) {
                            if (self->finished_) return;
                            if (ec) {
                              report_io_error(ec, "write", self->context());
                              return self->finish();
                            }
                            self->write_more();
                          });
      return;
    }
    if (ec) {
      report_io_error(ec, "write", context());
      return finish();
    }
    advance(n);
  }
  write_done();
}

void RawSession::write_done() {
  writing_.clear();
  writing_control_.clear();
  write_active_ = false;
  out_.bytes -= writing_bytes_;
  writing_bytes_ = 0;
  if (close_sent_) {
    error_code ignored;
    socket_->shutdown(net::socket_base::shutdown_send, ignored);
    return;
  }
  if (moving_) return complete_move();
  flush();
}

// --- moving to another shard ---

// On the old shard's thread, inside the handling of a message: the rest of
// that read is kept, and the move happens once the stack has unwound and any
// write in flight is done.
void RawSession::move_to(Shard& to, Transfer transfer, std::vector<ClientMessage> rest) {
  moving_ = Move{&to, std::move(transfer), std::move(rest)};
  net::post(socket_->get_executor(), [self = shared_from_this()] {
    if (!self->write_active_) self->complete_move();
  });
}

void RawSession::complete_move() {
  if (!moving_ || finished_ || !socket_) return;
  timer_epoch_++;
  timer_->cancel();
  error_code ec;
  const int fd = socket_->release(ec);
  if (ec) {
    report_io_error(ec, "move", context());
    return finish();
  }
  socket_.reset();
  timer_.reset();
  Shard* to = moving_->to;
  net::post(to->context(), [self = shared_from_this(), move = std::move(*moving_), fd]() mutable {
    self->arrive(std::move(move), fd);
  });
}

// On the new shard's thread.
void RawSession::arrive(Move move, int fd) {
  shard_ = move.to;
  socket_.emplace(shard_->context(), protocol_, fd);
  timer_.emplace(shard_->context());
  moving_.reset();
  shard_->adopt(shared_from_this(), move.transfer, std::move(move.rest));
  if (!moving_ && !finished_) resume();
}

void RawSession::resume() {
  arm_timer(std::chrono::milliseconds(config_.idle_timeout) / 2);
  if (!partial_.empty()) {
    std::string pending = std::move(partial_);
    partial_.clear();
    take_bytes(pending.data(), pending.size());
  }
  if (finished_ || moving_) return;
  wait_readable();
  if (!write_active_) flush();
}

void RawSession::arm_timer(std::chrono::steady_clock::duration after) {
  timer_->expires_after(after);
  timer_->async_wait(
      [self = shared_from_this(), epoch = timer_epoch_.load()](const error_code& ec) {
        if (ec || epoch != self->timer_epoch_.load()) return;
        self->on_timer(ec);
      });
}

// Before the upgrade and after our close, the timer ends a connection that
// takes too long; in between it pings a peer silent for half the idle
// time-out and drops it when the whole time-out has passed in silence.
void RawSession::on_timer(const error_code& ec) {
  if (ec || finished_) return;
  if (!open_ || close_sent_) return finish();
  const auto idle =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(config_.idle_timeout);
  const auto silent = std::chrono::steady_clock::now() - last_heard_;
  if (silent >= idle) {
    spdlog::warn("{}: read failed: idle timeout", context());
    return finish();
  }
  if (silent >= idle / 2 && !pinged_) {
    pinged_ = true;
    send_control(kPing, {});
    if (finished_) return;
  }
  arm_timer((silent < idle / 2 ? idle / 2 : idle) - silent);
}

// The transport is gone: the socket closes and the shard hears it once (the
// shard it was going to, when it ends on the way).
void RawSession::finish() {
  if (finished_) return;
  finished_ = true;
  out_.dropped = true;
  out_.messages.clear();
  error_code ignored;
  if (socket_) socket_->close(ignored);
  if (timer_) timer_->cancel();
  if (moving_) {
    net::post(moving_->to->context(),
              [to = moving_->to, t = moving_->transfer] { to->adopt_closed(t); });
    moving_.reset();
  } else if (id_) {
    shard_->close(id_);
  }
}

}  // namespace rooms
