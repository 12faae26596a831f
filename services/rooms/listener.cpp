/*
 * Runs an accept loop with one accept outstanding at a time: accept picks a shard, on_accept
 * admits or refuses the socket, hands an admitted one to a session and calls accept again.
 * Failures go through on_accept_error, which resumes the loop at once or after a timer. The
 * handlers run on the acceptor's strand, which guards the pause and the log throttles. The
 * admission counts have their own mutex, because sessions give their tickets back from elsewhere.
 */
#include "services/rooms/listener.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <utility>

#include "services/rooms/io_error.h"
#include "services/rooms/raw_session.h"
#include "services/rooms/session.h"

namespace rooms {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr auto kFirstPause = std::chrono::milliseconds(50);
constexpr auto kLongestPause = std::chrono::milliseconds(1000);

// Errors that say the process or the system is out of descriptors or memory:
// accepting again at once would fail again at once.
bool out_of_resources(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory;
}

std::string skipped_note(size_t skipped) {
  return skipped ? " (" + std::to_string(skipped) + " more since the last line)" : "";
}

// A numeric address as it stands; a host name through the resolver, its first
// IPv4 address if it has one ("localhost" is 127.0.0.1, as for the account service).
tcp::endpoint resolve_listen_address(net::io_context& ioc, const std::string& host, uint16_t port) {
  boost::system::error_code ec;
  auto address = net::ip::make_address(host, ec);
  if (!ec) return {address, port};
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec) throw boost::system::system_error(ec);
  // Without an IPv4 result, the first address of any kind is used.
  for (auto& r : results)
    if (r.endpoint().address().is_v4()) return r.endpoint();
  return results.begin()->endpoint();
}

}  // namespace

// With a 10 second interval and events at 0, 3, 7 and 12 seconds, lines are allowed at 0 and 12,
// and the second reports 2 skipped. *skipped is written only when the result is true.
bool LogThrottle::allow(size_t* skipped, Clock::time_point now) {
  if (now < next_) {
    skipped_++;
    return false;
  }
  next_ = now + interval_;
  *skipped = std::exchange(skipped_, 0);
  return true;
}

Listener::Listener(net::io_context& ioc, std::vector<net::io_context*> shards,
                   const ServerConfig& config, RoomHost& host, net::ssl::context* tls)
    : config_(config),
      host_(host),
      tls_(tls),
      acceptor_(net::make_strand(ioc)),
      pause_(acceptor_.get_executor()) {
  // The steps must stay in this order: the protocol comes from the resolved address, and
  // reuse_address has to be set before bind to have effect. These calls throw on failure.
  const tcp::endpoint ep = resolve_listen_address(ioc, config.host, config.port);
  acceptor_.open(ep.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen(net::socket_base::max_listen_connections);
  for (auto* shard : shards) shards_.push_back(std::make_unique<ShardWakeups>(*shard));
}

void Listener::start() {
  accept();
}

void Listener::stop() {
  // Posted to the strand because the accept handlers use the same acceptor and timer. Closing ends
  // a pending accept with operation_aborted, and cancelling ends a pending pause, so neither path
  // starts another accept.
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    self->pause_.cancel();
  });
}

void Listener::accept() {
  // Round robin: three shards are used as 0, 1, 2, 0. At least one shard is required, since the
  // modulo would otherwise divide by zero. The reference stays valid in the handler because self
  // keeps shards_ alive.
  ShardWakeups& shard = *shards_[next_shard_++ % shards_.size()];
  acceptor_.async_accept(
      shard.context(),
      [self = shared_from_this(), &shard](const boost::system::error_code& ec, tcp::socket socket) {
        self->on_accept(ec, shard, std::move(socket));
      });
}

void Listener::on_accept(const boost::system::error_code& ec, ShardWakeups& shard,
                         tcp::socket socket) {
  if (ec == net::error::operation_aborted) return;  // stopped
  if (ec) return on_accept_error(ec);
  // A successful accept ends the shortage, so the next one starts again from the shortest pause.
  pause_for_ = std::chrono::milliseconds(0);
  boost::system::error_code peer_ec;
  // The peer may already be gone, in which case the address is unknown; such connections share the
  // per-address count of "?".
  auto remote = socket.remote_endpoint(peer_ec);
  const std::string address = peer_ec ? std::string("?") : remote.address().to_string();
  const std::string peer = peer_ec ? address : address + ":" + std::to_string(remote.port());
  // The session takes over the ticket, and the connection counts as open until the last copy of it
  // is released.
  std::shared_ptr<void> ticket = admit(address, peer);
  if (!ticket) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return accept();
  }
  socket.set_option(tcp::no_delay(true), peer_ec);
  if (tls_) {
    std::make_shared<Session<TlsStream>>(TlsStream(std::move(socket), *tls_), host_, config_,
                                         std::move(peer), std::move(ticket))
        ->start();
  } else {
    // The protocol must be read before release, which takes the descriptor away from this socket
    // so that the raw one becomes its owner.
    auto protocol = socket.local_endpoint(peer_ec).protocol();
    RawSession::Socket raw(shard.context(), protocol, socket.release(peer_ec));
    std::make_shared<RawSession>(std::move(raw), shard, host_, config_, std::move(peer),
                                 std::move(ticket))
        ->start();
  }
  accept();
}

// Out of descriptors: wait a little longer each time (up to a second) so
// that the loop does not spin while the limit holds; other errors (a peer
// that gave up before its connection was taken) are passed over at once.
void Listener::on_accept_error(const boost::system::error_code& ec) {
  const bool pause = out_of_resources(ec);
  // From 0 the clamp gives 50 ms, then doubling gives 100, 200, 400, 800, and 1600 is cut to 1000.
  if (pause)
    pause_for_ = std::clamp(pause_for_ * 2, std::chrono::milliseconds(kFirstPause), kLongestPause);
  size_t skipped = 0;
  if (accept_errors_.allow(&skipped))
    spdlog::warn("listener: accept failed: {}{}{}", ec.message(),
                 pause ? "; pausing accepts for " + std::to_string(pause_for_.count()) + " ms" : "",
                 skipped_note(skipped));
  if (!pause) return accept();
  pause_.expires_after(pause_for_);
  pause_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    // A cancelled wait arrives with an error set and must not restart the loop.
    if (!ec) self->accept();
  });
}

std::shared_ptr<void> Listener::admit(const std::string& address, const std::string& peer) {
  std::string refusal;
  {
    std::lock_guard lock(admissions_->mu);
    // Both limits are checked and both counts raised under one lock, so concurrent ticket releases
    // cannot slip in between. The lookup inserts a zero entry for a new address.
    size_t& from_here = admissions_->per_address[address];
    if (admissions_->live >= config_.max_connections) {
      refusal = std::to_string(admissions_->live.load()) + " connections open (the limit)";
    } else if (config_.max_connections_per_address != 0 &&
               from_here >= config_.max_connections_per_address) {
      refusal = std::to_string(from_here) + " connections from this address (the limit)";
    } else {
      from_here++;
      admissions_->live++;
    }
    // Removes the entry the lookup created for a refused newcomer, so refused addresses do not
    // pile up in the map.
    if (from_here == 0) admissions_->per_address.erase(address);
  }
  // The ticket owns no object: its pointer only has to be non-null for the caller's test, and its
  // deleter gives the counts back. The captured admissions_ keeps them alive after the listener is
  // gone.
  if (refusal.empty())
    return std::shared_ptr<void>(admissions_.get(), [a = admissions_, address](void*) {
      std::lock_guard lock(a->mu);
      a->live--;
      if (auto it = a->per_address.find(address); it != a->per_address.end() && --it->second == 0)
        a->per_address.erase(it);
    });
  size_t skipped = 0;
  if (refusals_.allow(&skipped))
    spdlog::warn("refused connection from {}: {}{}", peer, refusal, skipped_note(skipped));
  return nullptr;
}

}  // namespace rooms
