/*
 * Runs the shards, one event loop per thread, from listening to shutdown. The constructor loads
 * TLS and binds the port; run() drives shard 0 on the calling thread and the others on extra
 * threads. A signal or stop() leads to begin_stop(), which stops the listener, shuts the host down
 * and polls until the connections are gone or time is up. Ending shard 0's loop then lets run()
 * stop and join the rest.
 */
#include "services/rooms/server.h"

#include <pthread.h>
#include <sched.h>
#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rooms {

namespace net = boost::asio;

namespace {

// The first n CPUs this process may run on, one per shard; empty (with a log
// line) when it may run on fewer.
std::vector<int> cpus_for(size_t n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < n; c++)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  if (cpus.size() < n) {
    spdlog::warn("--pin-threads: {} shards but only {} CPUs to run on; threads not pinned", n,
                 cpus.size());
    return {};
  }
  return cpus;
}

// Acts on the calling thread, so each shard's thread calls it for itself; on failure the shard
// goes on unpinned.
void pin_to(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (int err = pthread_setaffinity_np(pthread_self(), sizeof one, &one); err != 0)
    spdlog::warn("--pin-threads: cannot pin a shard to CPU {}: {}", cpu, std::strerror(err));
}

constexpr auto kStopPoll = std::chrono::milliseconds(20);
constexpr int kStopRounds = 150;  // 3 s for the peers to answer the close

net::ssl::context make_tls(const ServerConfig& c) {
  net::ssl::context ctx(net::ssl::context::tls_server);
  ctx.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                  net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                  net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
  boost::system::error_code ec;
  ctx.use_certificate_chain_file(c.tls_cert, ec);
  if (ec)
    throw std::runtime_error("cannot load TLS certificate " + c.tls_cert + ": " + ec.message());
  ctx.use_private_key_file(c.tls_key, net::ssl::context::pem, ec);
  if (ec) throw std::runtime_error("cannot load TLS key " + c.tls_key + ": " + ec.message());
  return ctx;
}

}  // namespace

std::optional<Endpoint> parse_endpoint(std::string_view text) {
  // The last colon splits host from port, so "[::1]:8080" gives "[::1]" and "8080"; the brackets
  // are stripped below.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return {};
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return {};
    host = host.substr(1, host.size() - 2);
  }
  unsigned value = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return {};
    value = value * 10 + static_cast<unsigned>(ch - '0');
    // Checked after each digit, so a long port string is rejected before value can overflow: 65536
    // fails at its fifth digit. Port 0 passes.
    if (value > 65535) return {};
  }
  return Endpoint{std::string(host), static_cast<uint16_t>(value)};
}

RoomsServer::RoomsServer(ServerConfig config)
    : config_(std::move(config)),
      host_(config_),
      ioc_(host_.shard(0).context()),
      signals_(ioc_, SIGINT, SIGTERM),
      stop_timer_(ioc_) {
  if (config_.tls_cert.empty() != config_.tls_key.empty())
    throw std::runtime_error("TLS needs both --tls-cert and --tls-key");
  if (config_.tls()) tls_.emplace(make_tls(config_));
  // The guards keep the other shards' loops from returning when they have no work. Shard 0 gets
  // none: its pending signal wait, and later the stop timer, keep it running.
  for (size_t i = 1; i < host_.shard_count(); i++)
    guards_.emplace_back(host_.shard(static_cast<ShardId>(i)).context().get_executor());
  try {
    listener_ = std::make_shared<Listener>(ioc_, config_, host_, tls_ ? &*tls_ : nullptr);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot listen on " + config_.host + ":" +
                             std::to_string(config_.port) + ": " + e.code().message());
  }
  // Read back from the socket, since a configured port of 0 lets the system choose one.
  port_ = listener_->local_endpoint().port();
}

void RoomsServer::run() {
  listener_->start();
  spdlog::info("poker-rooms listening on {}:{}{} ({} shard{})", config_.host, port_,
               config_.tls() ? " with TLS" : "", config_.threads, config_.threads == 1 ? "" : "s");
  host_.start_cluster(port_);
  if (!config_.port_file.empty()) {
    std::ofstream(config_.port_file) << port_ << "\n";
  }
  signals_.async_wait([this](const boost::system::error_code& ec, int sig) {
    if (ec) return;
    spdlog::info("signal {}: stopping", sig);
    begin_stop();
  });
  // The allowed CPUs are read before any pinning, because a pinned thread would see only its own
  // CPU.
  const std::vector<int> cpus =
      config_.pin_threads ? cpus_for(host_.shard_count()) : std::vector<int>{};
  std::vector<std::thread> extra;
  // The lambda borrows the local cpus, so the threads must be joined before this function returns;
  // i is copied because the loop changes it.
  for (size_t i = 1; i < host_.shard_count(); i++)
    extra.emplace_back([&cpus, i, &ioc = host_.shard(static_cast<ShardId>(i)).context()] {
      if (!cpus.empty()) pin_to(cpus[i]);
      ioc.run();
    });
  if (!cpus.empty()) pin_to(cpus[0]);
  ioc_.run();
  // Their guards are still held, so without stop() these loops would not return and the joins
  // would hang.
  for (size_t i = 1; i < host_.shard_count(); i++)
    host_.shard(static_cast<ShardId>(i)).context().stop();
  for (auto& t : extra) t.join();
  spdlog::info("poker-rooms stopped");
}

void RoomsServer::stop() {
  // Posted so that begin_stop() runs on shard 0's loop, as it does after a signal, whichever
  // thread calls.
  net::post(ioc_, [this] { begin_stop(); });
}

void RoomsServer::begin_stop() {
  if (stopping_) return;
  stopping_ = true;
  signals_.cancel();
  listener_->stop();
  host_.shutdown(std::string(kStoppingReason));
  wait_for_connections(kStopRounds);
}

// Polls by timer instead of sleeping, so shard 0's loop stays free to work on its closing
// connections between checks.
void RoomsServer::wait_for_connections(int rounds_left) {
  if (host_.open_connections() == 0 || rounds_left == 0) {
    if (host_.open_connections() != 0)
      spdlog::warn("{} connections did not close in time", host_.open_connections());
    ioc_.stop();
    return;
  }
  stop_timer_.expires_after(kStopPoll);
  stop_timer_.async_wait([this, rounds_left](const boost::system::error_code& ec) {
    if (!ec) wait_for_connections(rounds_left - 1);
  });
}

}  // namespace rooms
