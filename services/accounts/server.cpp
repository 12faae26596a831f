// The HTTP(S) front of poker-accounts: Boost.Beast on a few asio I/O threads,
// keep-alive, TCP_NODELAY, one request at a time per connection. Each
// connection runs on its own strand, so its handlers never overlap. A stop
// answers what is in flight before the process ends.
#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/prefs.h"
#include "services/accounts/config.h"
#include "services/accounts/connections.h"
#include "services/accounts/repository.h"
#include "services/accounts/service.h"
#include "services/accounts/throttled_log.h"

namespace accounts {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* kApiPath = "/RududIzez/API/api.php";
constexpr const char* kResetPath = "/RududIzez/API/reset";

// Plain HTTP, or TLS over the same TCP stream.
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

bool peer_is_loopback(const tcp::socket& s) {
  beast::error_code ec;
  auto peer = s.remote_endpoint(ec);
  return !ec && peer.address().is_loopback();
}

// Serves one connection. enter() takes the place in the table, then start() leads into a loop of
// read(), on_header(), read_body(), on_read(), route() and send(), which goes back to read() while
// the connection is kept. Each pending handler holds a shared_ptr to the session, so it lives as
// long as some operation or unanswered request refers to it, and the destructor gives the place
// back.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // args build the stream: the accepted socket, and for TLS the ssl context after it. loopback_
  // reads the socket out of stream_, so stream_ must stay declared before it.
  template <class... Args>
  Session(Service& service, ConnectionTable& table, size_t max_body, std::string client,
          Args&&... args)
      : stream_(std::forward<Args>(args)...),
        service_(service),
        table_(table),
        max_body_(max_body),
        client_(std::move(client)),
        loopback_(peer_is_loopback(beast::get_lowest_layer(stream_).socket())) {}
  ~Session() {
    finish_request();  // a reply dropped unsent
    if (slot_) table_.release(*slot_);
  }

  // Takes a place in the table; false (and the connection dropped) when the
  // client's address or the table is full.
  bool enter() {
    // The table gets only a weak_ptr, or its callback would keep the session alive and the place
    // would never be released. The callback may come from another strand, such as the listener's
    // when it makes room, so the work is posted to this session's own.
    std::weak_ptr<Session> weak = this->shared_from_this();
    slot_ = table_.open(client_, [weak] {
      if (auto self = weak.lock())
        asio::post(self->stream_.get_executor(), [self] { self->evict(); });
    });
    return slot_.has_value();
  }

  void start() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->read();
                              });
    } else {
      read();
    }
  }

 private:
  void read() {
    busy_ = false;
    table_.set_idle(*slot_, true);
    // A Beast parser handles a single message, so each request gets a new one. buffer_ is kept, as
    // it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(max_body_);
    parser_->header_limit(8 * 1024);
    // Idle keep-alive connections close after a minute.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  // A client that sends "Expect: 100-continue" waits for the go-ahead before
  // the body; a body over the limit is refused before it is sent.
  void on_header(beast::error_code ec) {
    if (ec) return on_read(ec);
    const auto& h = parser_->get();
    auto expect = h.find(http::field::expect);
    if (expect == h.end() || !beast::iequals(expect->value(), "100-continue")) return read_body();
    // A chunked body has no Content-Length and counts as 0 here; the parser's body_limit still
    // applies while it is read.
    if (parser_->content_length().value_or(0) > max_body_) return on_read(http::error::body_limit);
    go_ahead_.emplace(http::status::continue_, h.version());
    http::async_write(stream_, *go_ahead_,
                      [self = this->shared_from_this()](beast::error_code e, size_t) {
                        if (e) return self->close();
                        self->read_body();
                      });
  }

  void read_body() {
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    // These errors end the connection without a reply, before the request is counted: the client
    // closed it, a timer ran out, or evict() closed the socket.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted)
      return close();
    busy_ = true;
    table_.set_idle(*slot_, false);
    // In flight from here to the end of its reply's write.
    in_flight_ = true;
    // From here every path has to reach finish_request(), through send(), directly or in the
    // destructor, or a stop would wait for this request until its deadline.
    table_.request_started();
    // The rest of the body is unread and would be taken for the next request, so the connection is
    // not kept. 11 stands for HTTP/1.1, as no request was released to take the version from.
    if (ec == http::error::body_limit)
      return send(json_error(400, "Request body over " + std::to_string(max_body_ / 1024) + " KiB"),
                  11, false);
    if (ec) {
      // bad_target only lends its category here: an error of Beast's HTTP parser in general gets a
      // 400, while a network error such as a reset leaves nobody to answer.
      if (ec.category() == http::make_error_code(http::error::bad_target).category() ||
          ec == http::error::header_limit)
        return send(json_error(400, "Malformed HTTP request"), 11, false);
      finish_request();
      return close();
    }
    http::request<http::string_body> req = parser_->release();
    unsigned version = req.version();
    bool keep = req.keep_alive();
    if (table_.draining()) {
      HttpReply stopping = json_error(503, "The service is stopping; try again in a moment");
      stopping.headers = {{"Retry-After", "5"}};
      return send(std::move(stopping), version, false);
    }
    // Replies may come from any thread; they are sent on the connection's strand.
    auto respond = [self = this->shared_from_this(), version, keep](HttpReply r) {
      // respond holds a reference, so the session lives while the service works. When called on
      // the strand already, dispatch may run send() at once, inside the call.
      asio::dispatch(self->stream_.get_executor(),
                     [self, r = std::move(r), version, keep]() mutable {
                       self->send(std::move(r), version, keep);
                     });
    };
    route(req, std::move(respond));
  }

  void route(http::request<http::string_body>& req, Respond respond) {
    std::string_view target(req.target().data(), req.target().size());
    // /a?b=1 gives path /a and query b=1. These are views into req, which ends with on_read(), so
    // they are not valid for work that goes on later.
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query =
        path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    if (path == kApiPath) {
      if (req.method() != http::verb::post) return respond(json_error(405, "Use POST"));
      auto ct = req.find(http::field::content_type);
      // Searching instead of comparing lets a suffix such as ; charset=UTF-8 pass, and a request
      // without the header is accepted.
      if (ct != req.end() &&
          ct->value().find("application/x-www-form-urlencoded") == beast::string_view::npos)
        return respond(json_error(400, "Content-Type must be application/x-www-form-urlencoded"));
      return service_.api(req.body(), client_, std::move(respond));
    }
    if (path == kResetPath) {
      if (req.method() == http::verb::get) return service_.reset_page(query, std::move(respond));
      if (req.method() == http::verb::post)
        return service_.reset_submit(req.body(), std::move(respond));
      return respond(json_error(405, "Use GET or POST"));
    }
    if (path == "/health" && req.method() == http::verb::get)
      return respond({200, "text/plain", "ok", {}});
    // Commit counters for the load generator; for this machine's eyes only.
    if (path == "/stats" && req.method() == http::verb::get && loopback_)
      return respond({200, "application/json", service_.stats(), {}});
    respond(json_error(404, "Not found"));
  }

  // The reply is written as one buffer, by hand: a handful of fixed header
  // lines, tens of thousands of times a second. At a stop every connection
  // closes after its reply.
  void send(HttpReply r, unsigned version, bool keep) {
    keep = keep && !table_.draining();
    auto status = static_cast<http::status>(r.status);
    std::string_view reason(http::obsolete_reason(status).data(),
                            http::obsolete_reason(status).size());
    out_.clear();
    fmt::format_to(std::back_inserter(out_),
                   "HTTP/1.{} {} {}\r\nServer: poker-accounts\r\nContent-Type: {}\r\n"
                   "Content-Length: {}\r\n",
                   version == 10 ? 0 : 1, r.status, reason, r.content_type, r.body.size());
    for (const auto& [name, value] : r.headers)
      fmt::format_to(std::back_inserter(out_), "{}: {}\r\n", name, value);
    if (!keep)
      out_ += "Connection: close\r\n";
    else if (version == 10)
      out_ += "Connection: keep-alive\r\n";
    out_ += "\r\n";
    out_ += r.body;
    // The client has 30 seconds to take the reply. out_ must stay unchanged until the write
    // completes, which holds because the next read() is only started from its handler.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    asio::async_write(stream_, asio::buffer(out_),
                      [self = this->shared_from_this(), keep](beast::error_code ec, size_t) {
                        self->finish_request();  // answered
                        if (ec) return;
                        if (keep)
                          self->read();
                        else
                          self->close();
                      });
  }

  // in_flight_ makes a second call do nothing, so the write handler, the error path and the
  // destructor can each call it and the table still counts one finish per start.
  void finish_request() {
    if (!in_flight_) return;
    in_flight_ = false;
    table_.request_finished();
  }

  // Closed to make room or at a stop; one that has a request in hand keeps it.
  void evict() {
    // This runs some time after the table chose the session, and a request may have arrived since.
    // Otherwise closing the socket makes the pending read fail, and on_read() ends the connection.
    if (busy_) return;
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
  }

  // For TLS, the handler holds the session while the closing messages are exchanged, for at most 5
  // seconds. Plain TCP only stops sending; the socket closes when the session is destroyed.
  void close() {
    beast::error_code ec;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  Stream stream_;
  Service& service_;
  ConnectionTable& table_;
  size_t max_body_;
  std::string client_;
  bool loopback_;  // the client is on this machine
  std::optional<ConnectionTable::Handle> slot_;
  bool busy_ = false;       // a request read and not yet answered...
  bool in_flight_ = false;  // ...and counted so in the table
  std::string out_;         // the reply being written
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> go_ahead_;  // 100 Continue
};

// Accepts connections one after another and gives each its Session. A single accept or retry wait
// is pending at a time; each accept handler starts the next one, until stop() closes the acceptor.
// The handlers capture this, so the Listener has to outlive the running io_context.
class Listener {
 public:
  // strands: several I/O threads serve the connections, so each gets a strand.
  Listener(asio::io_context& io, tcp::endpoint ep, size_t max_body, asio::ssl::context* tls,
           ConnectionTable& table, bool strands)
      : io_(io),
        strands_(strands),
        acceptor_(asio::make_strand(io)),
        retry_(acceptor_.get_executor()),
        max_body_(max_body),
        tls_(tls),
        table_(table) {
    acceptor_.open(ep.protocol());
    // Has to be set before bind to take effect: it lets a restarted service take its port while
    // old connections linger in TIME_WAIT. Failures in these calls throw.
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }

  // Asked of the socket, since a configured port of 0 is replaced by one the system picks.
  tcp::endpoint local() const { return acceptor_.local_endpoint(); }
  void start(Service& service) {
    service_ = &service;
    accept();
  }
  // Callable from any thread: the acceptor is only touched on its strand.
  void stop() {
    asio::dispatch(acceptor_.get_executor(), [this] {
      beast::error_code ec;
      acceptor_.close(ec);
      // No accept is pending during a retry wait, so closing the acceptor alone would not end the
      // loop.
      retry_.cancel();
    });
  }

 private:
  void accept() {
    // The executor given here becomes the new socket's. With one I/O thread handlers cannot
    // overlap, so the strand is spared.
    asio::any_io_executor ex = io_.get_executor();
    if (strands_) ex = asio::make_strand(io_);
    acceptor_.async_accept(ex, [this](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) return on_accept_error(ec);
      beast::error_code opt;
      s.set_option(tcp::no_delay(true), opt);
      // This overwrites the result of set_option: a connection without no_delay is still served.
      // Clients whose address cannot be read share the key unknown.
      tcp::endpoint peer = s.remote_endpoint(opt);
      std::string client = opt ? std::string("unknown") : peer.address().to_string();
      if (tls_)
        admit(std::make_shared<Session<TlsStream>>(*service_, table_, max_body_, client,
                                                   std::move(s), *tls_));
      else
        admit(std::make_shared<Session<PlainStream>>(*service_, table_, max_body_, client,
                                                     std::move(s)));
      accept();
    });
  }

  template <class S>
  void admit(std::shared_ptr<S> session) {
    if (session->enter()) return session->start();
    // Dropped here: the connection closes with the session.
    refused_log_.warn(
        "refused a connection: its client address holds its share of connections, or all "
        "are busy");
  }

  // Out of descriptors the accept would fail at once again: make room, wait a
  // little, and log at most one line per interval instead of one per try.
  void on_accept_error(beast::error_code ec) {
    bool no_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                          ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
    if (!no_descriptors) {
      if (ec != asio::error::connection_aborted)
        accept_log_.warn("accept failed: {} ({} connections open)", ec.message(), table_.size());
      return accept();
    }
    // The close is posted to that session's strand, so its descriptor may not be free when this
    // returns; the wait below gives it time.
    table_.close_longest_idle();
    accept_log_.warn("accept failed: {}; retrying in 100 ms ({} connections open)", ec.message(),
                     table_.size());
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([this](beast::error_code e) {
      if (!e) accept();
    });
  }

  asio::io_context& io_;
  bool strands_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  Service* service_ = nullptr;
  size_t max_body_;
  asio::ssl::context* tls_;
  ConnectionTable& table_;
  ThrottledLog accept_log_, refused_log_;
};

// Raises the soft limit of open files to the hard one, and returns it.
size_t open_file_limit() {
  // 1024 is assumed when the limit cannot be read. If raising it fails, lim keeps the old soft
  // limit, so the result is what really holds.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(lim.rlim_cur);
}

// A setting that cannot work: exit code 2, as for a bad flag. A start that
// fails for want of something (a port, a folder) exits 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "HOST:PORT" or "[V6]:PORT".
tcp::endpoint parse_listen(const std::string& s) {
  // The last colon splits, so [::1]:8080 gives [::1], stripped to ::1 below, and 8080.
  size_t colon = s.rfind(':');
  if (colon == std::string::npos) throw UsageError("--listen wants HOST:PORT, got " + s);
  std::string host = s.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
  std::string digits = s.substr(colon + 1);
  // Five digits at most keep std::stoi within range: 99999 is parsed and then refused, 123456 is
  // refused unparsed. Port 0 passes and lets the system choose.
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos || std::stoi(digits) > 65535)
    throw UsageError("--listen wants HOST:PORT with a port up to 65535, got " + s);
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) throw UsageError("--listen wants a numeric address or localhost, got " + s);
  return {address, static_cast<unsigned short>(std::stoi(digits))};
}

// The database setting for the log, without a password.
std::string printable_db(const std::string& url) {
  if (url.rfind("sqlite:", 0) == 0) return url;
  std::string out = url;
  size_t scheme = out.find("://");
  size_t at = out.find('@');
  if (scheme != std::string::npos && at != std::string::npos) {
    size_t colon = out.find(':', scheme + 3);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  for (size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p)) {
    size_t end = out.find('&', p);
    out.replace(p + 9, (end == std::string::npos ? out.size() : end) - p - 9, "***");
    // 12 is password= plus the three stars; searching from p again would find the same place for
    // ever.
    p += 12;
  }
  return out;
}

}  // namespace

// Sets everything up in order of dependency, then blocks until a signal ends it; returns the exit
// code. The listen and TLS settings are checked before a socket is opened, and no handler on io
// runs until io.run() near the end, so the callbacks may refer to locals declared on the way.
int run_service(Config config) {
  spdlog::set_level(spdlog::level::from_str(config.log_level));
  try {
    init_crypto();
    tcp::endpoint ep = parse_listen(config.listen);
    // Either option alone turns TLS on, so half a pair is refused below instead of ending in plain
    // HTTP.
    bool tls = !config.tls_cert.empty() || !config.tls_key.empty();
    if (tls && (config.tls_cert.empty() || config.tls_key.empty()))
      throw UsageError("--tls-cert and --tls-key go together");
    if (!tls && !ep.address().is_loopback() && !config.allow_plain_http)
      throw UsageError(
          "plain HTTP is only served on loopback; give --tls-cert and --tls-key, or "
          "--allow-plain-http behind a TLS proxy");
    if (config.db.empty()) config.db = "sqlite:" + platform::user_data_dir() + "/accounts.db";
    if (config.mail.outbox_dir.empty())
      config.mail.outbox_dir = platform::user_data_dir() + "/outbox";
    if (config.mail.smtp_url.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(config.mail.outbox_dir, ec);
      if (ec)
        throw std::runtime_error("cannot make the mail folder " + config.mail.outbox_dir + ": " +
                                 ec.message());
    }

    std::optional<asio::ssl::context> ctx;
    if (tls) {
      ctx.emplace(asio::ssl::context::tls_server);
      ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
      ctx->use_certificate_chain_file(config.tls_cert);
      ctx->use_private_key_file(config.tls_key, asio::ssl::context::pem);
    }

    // Descriptors beyond the connections: the database, mail files, the log.
    const size_t files = open_file_limit();
    // With a limit of 1024, 64 are held back and at most 960 connections allowed; with 100, half
    // are held back, so the subtraction cannot go below zero.
    const size_t reserve = std::min<size_t>(64, files / 2);
    ConnectionTable table(std::min(config.max_connections, files - reserve),
                          config.max_connections_per_client);

    const unsigned io_threads = std::max(1u, config.io_threads);
    asio::io_context io(static_cast<int>(io_threads));
    std::optional<Listener> listening;
    try {
      listening.emplace(io, ep, config.max_body, ctx ? &*ctx : nullptr, table, io_threads > 1);
    } catch (const boost::system::system_error& e) {
      throw std::runtime_error("cannot listen on " + config.listen + ": " + e.code().message());
    }
    Listener& listener = *listening;
    tcp::endpoint bound = listener.local();
    std::string where = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                : bound.address().to_string();
    where += ":" + std::to_string(bound.port());
    if (config.public_url.empty()) config.public_url = (tls ? "https://" : "http://") + where;

    // SQLite gets one repository, another URL gets db_connections of them; open_repository()
    // throws for a scheme it does not know.
    bool postgres = config.db.rfind("sqlite:", 0) != 0;
    std::vector<std::unique_ptr<Repository>> repos;
    for (unsigned i = 0; i < (postgres ? config.db_connections : 1u); ++i)
      repos.push_back(open_repository(config.db, config.repository));
    Service service(config, std::move(repos), io);
    listener.start(service);

    // A stop: no new connections or requests; what is in flight is finished
    // and answered (for at most --drain-seconds), then the process ends.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::steady_timer drain(io);
    auto deadline = std::chrono::steady_clock::now();
    // Checks every 5 ms whether requests are still counted in flight, and goes on to stop once
    // none are or the deadline has passed. It calls itself through the timer, so the I/O threads
    // stay free to send the replies.
    std::function<void()> wait_for_drain = [&] {
      int left = table.in_flight();
      if (left > 0 && std::chrono::steady_clock::now() < deadline) {
        drain.expires_after(std::chrono::milliseconds(5));
        drain.async_wait([&](beast::error_code) { wait_for_drain(); });
        return;
      }
      if (left > 0) spdlog::warn("stopping with {} requests unanswered", left);
      service.stop();
      // Makes every io.run() return without waiting for handlers still queued, so it comes last.
      io.stop();
    };
    signals.async_wait([&](beast::error_code, int sig) {
      spdlog::info("signal {}: stopping; finishing {} requests in flight", sig, table.in_flight());
      listener.stop();
      // Set before the wait starts, so requests read from now on get a 503 and kept connections
      // close after their reply.
      table.begin_drain();
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(config.drain_seconds);
      wait_for_drain();
    });
    spdlog::info("poker-accounts listening on {} ({}; database {}; mail {} {})", where,
                 tls ? "https" : "http", printable_db(config.db),
                 config.mail.smtp_url.empty() ? "into the folder" : "through",
                 config.mail.smtp_url.empty() ? config.mail.outbox_dir : config.mail.smtp_url);
    std::vector<std::thread> more;
    for (unsigned i = 1; i < io_threads; ++i) more.emplace_back([&io] { io.run(); });
    io.run();
    // Handlers use the service, table and listener, which are locals here, so the threads must be
    // done before those are destroyed.
    for (auto& t : more) t.join();
    spdlog::info("poker-accounts stopped");
    return 0;
  } catch (const UsageError& e) {
    // UsageError derives from std::exception, so its clause has to come first or exit code 2 would
    // never be returned.
    spdlog::critical("poker-accounts cannot start: {}", e.what());
    return 2;
  } catch (const std::exception& e) {
    spdlog::critical("poker-accounts cannot start: {}", e.what());
    return 1;
  }
}

}  // namespace accounts
