#include "services/rooms/listener.h"

#include <spdlog/spdlog.h>

#include <boost/asio/strand.hpp>

#include "services/rooms/io_error.h"
#include "services/rooms/raw_session.h"
#include "services/rooms/session.h"

namespace rooms {

namespace net = boost::asio;
using tcp = net::ip::tcp;

Listener::Listener(net::io_context& ioc, std::vector<net::io_context*> shards,
                   const ServerConfig& config, RoomHost& host, net::ssl::context* tls)
    : config_(config), host_(host), tls_(tls), acceptor_(net::make_strand(ioc)) {
  tcp::endpoint ep(net::ip::make_address(config.host), config.port);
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
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
  });
}

void Listener::accept() {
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
  if (ec) {
    // Out of descriptors and the like: go on accepting.
    report_io_error(ec, "accept", "listener");
    return accept();
  }
  boost::system::error_code peer_ec;
  auto remote = socket.remote_endpoint(peer_ec);
  std::string peer = peer_ec ? std::string("?")
                             : remote.address().to_string() + ":" + std::to_string(remote.port());
  if (live_->load() >= config_.max_connections) {
    spdlog::warn("refused connection from {}: {} connections open (the limit)", peer,
                 live_->load());
    boost::system::error_code ignored;
    socket.close(ignored);
    return accept();
  }
  socket.set_option(tcp::no_delay(true), peer_ec);
  ++*live_;
  std::shared_ptr<void> ticket(live_.get(), [live = live_](void*) { --*live; });
  if (tls_) {
    std::make_shared<Session<TlsStream>>(TlsStream(std::move(socket), *tls_), host_, config_,
                                         std::move(peer), std::move(ticket))
        ->start();
  } else {
    auto protocol = socket.local_endpoint(peer_ec).protocol();
    RawSession::Socket raw(shard.context(), protocol, socket.release(peer_ec));
    std::make_shared<RawSession>(std::move(raw), shard, host_, config_, std::move(peer),
                                 std::move(ticket))
        ->start();
  }
  accept();
}

}  // namespace rooms
