/*
 * Carries frames over a WebSocket, with or without TLS, and turns what happens on the connection
 * into queued events. The work is a chain of asynchronous steps on one io_context: resolve,
 * connect, TLS handshake for wss, WebSocket handshake, then a repeating read. Handlers run only
 * while the transport is polled or stopped, on the caller's thread, so the shared state has no
 * locks. The session pushes into an event queue owned by the transport, and poll() hands the
 * events out one at a time. open() has to come before send(), because a frame sent without a
 * session is dropped.
 */
#include "platform/net/ws_transport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <deque>

namespace platform::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

bool parse_ws_address(const std::string& address, WsAddress& out) {
  std::string_view a = address;
  WsAddress r;
  // With position 0, rfind matches only at the start of the text. An address with no "://" at all
  // is taken as plain host and port, without TLS.
  if (a.rfind("wss://", 0) == 0) {
    r.tls = true;
    a.remove_prefix(6);
  } else if (a.rfind("ws://", 0) == 0) {
    a.remove_prefix(5);
  } else if (a.find("://") != std::string_view::npos) {
    return false;
  }
  // The path is cut off before the port is looked for, so a colon inside the path is not taken for
  // the port separator.
  if (auto slash = a.find('/'); slash != std::string_view::npos) {
    r.path = std::string(a.substr(slash));
    a = a.substr(0, slash);
  }
  std::string_view host = a, port = r.tls ? "443" : "80";
  // An IPv6 host has colons of its own, so the brackets mark where it ends. In "[::1]:7070" the
  // bracket closes at index 4, which gives host "::1" and a port that starts at index 6.
  if (!a.empty() && a.front() == '[') {  // [::1]:7070
    auto close = a.find(']');
    if (close == std::string_view::npos) return false;
    host = a.substr(1, close - 1);
    if (close + 1 < a.size()) {
      if (a[close + 1] != ':') return false;
      port = a.substr(close + 2);
    }
  } else if (auto colon = a.rfind(':'); colon != std::string_view::npos) {
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
  }
  int p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // The number must use up the whole port text: "70x" stops before the x and is refused, as is the
  // empty port of "host:". 99999 parses but is out of range.
  if (host.empty() || ec != std::errc() || end != port.data() + port.size() || p <= 0 || p > 65535)
    return false;
  r.host = std::string(host);
  r.port = std::string(port);
  // Written only after every check, so a refused address leaves out unchanged.
  out = r;
  return true;
}

namespace {

struct Events {
  std::deque<TransportEvent> queue;
  bool done = false;  // closed, failed, or closed by the client: nothing more is reported
  // The ending event is itself queued, and done drops whatever comes later, so it is the last one
  // the reader gets. Nothing resets done, so one transport serves one connection.
  void push(TransportEvent::Kind k, std::string data = {}) {
    if (done) return;
    if (k == TransportEvent::closed || k == TransportEvent::failed) done = true;
    queue.push_back({k, std::move(data)});
  }
};

// Lets the transport hold a plain or a TLS session through one pointer, as the stream type is a
// template parameter.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void start() = 0;
  virtual void send(std::string frame) = 0;
  virtual void shut() = 0;
};

// Each handler holds a shared_ptr to the session, which keeps it alive until its last operation
// has finished, even after the transport drops it. At most one read and one write run at a time,
// as Beast requires.
template <typename Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <typename... A>
  Session(asio::io_context& ioc, Events& events, WsAddress addr, size_t max_frame,
          size_t max_send_frame, A&&... stream_args)
      : resolver_(ioc),
        ws_(std::forward<A>(stream_args)...),
        events_(events),
        addr_(std::move(addr)),
        max_frame_(max_frame),
        max_send_frame_(max_send_frame) {}

  void start() override {
    auto self = this->shared_from_this();
    resolver_.async_resolve(
        addr_.host, addr_.port, [self](beast::error_code ec, tcp::resolver::results_type r) {
          if (ec) return self->fail(true, "resolve: " + ec.message());
          // This deadline covers the connect and the TLS handshake together, as it is lifted only
          // in ws_handshake(). Resolving is not under it.
          beast::get_lowest_layer(self->ws_).expires_after(std::chrono::seconds(10));
          beast::get_lowest_layer(self->ws_).async_connect(
              r, [self](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return self->fail(true, "connect: " + ec.message());
                self->after_connect();
              });
        });
  }

  void send(std::string frame) override {
    pending_.push_back(std::move(frame));  // before the handshake is done: sent then
    if (open_ && !writing_) write_pending();
  }

  void shut() override {
    // Set before the cancelling, so that the handlers which then get an error return early from
    // fail() and report nothing.
    stopped_ = true;
    beast::error_code ec;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  void after_connect() {
    auto self = this->shared_from_this();
    // Has to be decided at compile time: a plain stream has no TLS layer, so this branch would not
    // compile for it.
    if constexpr (std::is_same_v<Stream, ws::stream<beast::ssl_stream<beast::tcp_stream>>>) {
      if (!SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), addr_.host.c_str()))
        return fail(true, "TLS: cannot set the server name");
      // verify_peer alone checks only the certificate chain; this also ties the certificate to the
      // host that was asked for.
      ws_.next_layer().set_verify_callback(asio::ssl::host_name_verification(addr_.host));
      ws_.next_layer().async_handshake(
          asio::ssl::stream_base::client, [self](beast::error_code ec) {
            if (ec) return self->fail(true, "TLS handshake: " + ec.message());
            self->ws_handshake();
          });
    } else {
      ws_handshake();
    }
  }

  void ws_handshake() {
    auto self = this->shared_from_this();
    // The WebSocket stream keeps its own timeouts from here on. The earlier 10 second deadline
    // would otherwise still cut the connection.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
    ws_.read_message_max(max_frame_);
    ws_.binary(true);
    ws_.async_handshake(addr_.host + ":" + addr_.port, addr_.path, [self](beast::error_code ec) {
      if (ec) return self->fail(true, "WebSocket handshake: " + ec.message());
      self->open_ = true;
      // Pushed before the first read starts, so the reader sees opened ahead of any frame.
      self->events_.push(TransportEvent::opened);
      if (!self->pending_.empty()) self->write_pending();
      self->read();
    });
  }

  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, size_t) {
      if (ec)
        return self->fail(false, ec == ws::error::closed ? "closed by the server" : ec.message());
      if (!self->ws_.got_binary()) return self->fail(false, "text frame from the server");
      self->events_.push(TransportEvent::frame, beast::buffers_to_string(self->buffer_.data()));
      // async_read appends to the buffer, so without this the next event would repeat the old
      // frame in front of the new one.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // Joins whole frames while they fit in one frame the server accepts; a
  // frame larger than that alone goes out as it is.
  void write_pending() {
    writing_ = true;
    out_ = std::move(pending_.front());
    pending_.pop_front();
    // With a limit of 65536 and frames of 4000 bytes, 16 are joined into 64000; a 17th would make
    // 68000 and waits for the next write.
    while (!pending_.empty() && out_.size() + pending_.front().size() <= max_send_frame_) {
      out_ += pending_.front();
      pending_.pop_front();
    }
    auto self = this->shared_from_this();
    ws_.async_write(asio::buffer(out_), [self](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) return self->fail(false, "write: " + ec.message());
      if (!self->pending_.empty()) self->write_pending();
    });
  }

  // Only the first failure is reported. Closing the socket makes the other running operation fail
  // as well, and its handler then finds stopped_ set.
  void fail(bool before_open, std::string cause) {
    if (stopped_) return;
    stopped_ = true;
    events_.push(before_open && !open_ ? TransportEvent::failed : TransportEvent::closed,
                 std::move(cause));
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  tcp::resolver resolver_;
  Stream ws_;
  Events& events_;
  WsAddress addr_;
  size_t max_frame_;
  size_t max_send_frame_;
  beast::flat_buffer buffer_;
  std::deque<std::string> pending_;
  // The bytes being written; they must stay unchanged until the write's handler runs, so new
  // frames go to pending_ instead.
  std::string out_;
  bool open_ = false, writing_ = false, stopped_ = false;
};

}  // namespace

struct WsTransport::Impl {
  WsTransportOptions options;
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  Events events;
  std::shared_ptr<SessionBase> session;

  void stop() {
    if (session) session->shut();
    session.reset();
    // Let the cancelled operations finish so nothing outlives the context.
    ioc.restart();
    // A context that has run out of work stays stopped, and without the restart this would run no
    // handlers.
    ioc.poll();
  }
};

WsTransport::WsTransport(WsTransportOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

WsTransport::~WsTransport() {
  impl_->events.done = true;
  impl_->stop();
}

void WsTransport::open(const std::string& address) {
  WsAddress addr;
  if (!parse_ws_address(address, addr)) {
    impl_->events.push(TransportEvent::failed, "not a WebSocket address");
    return;
  }
  if (addr.tls) {
    beast::error_code ec;
    impl_->tls.set_default_verify_paths(ec);
    if (!impl_->options.ca_file.empty()) impl_->tls.load_verify_file(impl_->options.ca_file, ec);
    if (ec) {
      impl_->events.push(TransportEvent::failed, "TLS: " + ec.message());
      return;
    }
    // Set before the session is built, because a TLS stream copies the context's settings when it
    // is created.
    impl_->tls.set_verify_mode(asio::ssl::verify_peer);
    using S = ws::stream<beast::ssl_stream<beast::tcp_stream>>;
    impl_->session =
        std::make_shared<Session<S>>(impl_->ioc, impl_->events, addr, impl_->options.max_frame,
                                     impl_->options.max_send_frame, impl_->ioc, impl_->tls);
  } else {
    using S = ws::stream<beast::tcp_stream>;
    impl_->session =
        std::make_shared<Session<S>>(impl_->ioc, impl_->events, addr, impl_->options.max_frame,
                                     impl_->options.max_send_frame, impl_->ioc);
  }
  impl_->session->start();
}

void WsTransport::send(std::string frame) {
  if (impl_->session && !impl_->events.done) impl_->session->send(std::move(frame));
}

// Events not yet polled are discarded too, including frames that had already arrived.
void WsTransport::close() {
  impl_->events.done = true;
  impl_->events.queue.clear();
  impl_->stop();
}

// Runs the handlers that are ready without waiting, then returns one event, so a caller repeats it
// until false. The queue is read even without a session, which is how a refused address gets
// reported.
bool WsTransport::poll(TransportEvent& out) {
  if (impl_->session) {
    if (impl_->ioc.stopped()) impl_->ioc.restart();
    impl_->ioc.poll();
  }
  if (impl_->events.queue.empty()) return false;
  out = std::move(impl_->events.queue.front());
  impl_->events.queue.pop_front();
  return true;
}

}  // namespace platform::net
