/*
 * Runs real server and redis-server processes for tests and talks to the server over WebSocket.
 * Both kinds of child start through spawn_logged, and their owners then poll until a steady-clock
 * deadline: for a port file in the server's case, for a successful TCP connect in redis's. A pid_
 * above zero means a child not yet reaped; whichever code reaps it puts back -1, so that no later
 * signal goes to a reused pid. RawClient turns its own io_context only inside read_frame, which
 * queues decoded messages in pending_ for next() and the waits built on it. Sends and reads fail
 * at once until connect() has succeeded.
 */
#include "services/rooms/test_support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#ifndef POKER_ROOMS_BIN
#error "POKER_ROOMS_BIN must name the poker-rooms executable"
#endif

extern char** environ;

namespace rooms::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using tcp = net::ip::tcp;
using platform::net::ServerMessage;

namespace {

// The pid and a random number together keep test processes running side by side, and several
// helpers within one process, out of each other's directories.
std::filesystem::path fresh_dir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             ("poker-rooms-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Takes the pid by reference and resets it, so a second call does nothing. The wait blocks, which
// is acceptable because SIGKILL cannot be caught or ignored.
void kill_and_reap(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  kill(pid, SIGCONT);  // a stopped process ends only once it runs again
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

pid_t spawn_logged(std::vector<std::string> args, const std::filesystem::path& log_file,
                   bool truncate) {
  // argv points into the strings of args, which is this function's own copy and outlives the spawn
  // call. posix_spawnp needs the null pointer at the end.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log_file.c_str(),
                                   O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND), 0644);
  // Has to follow the open of descriptor 1: stderr becomes a duplicate of it, so both streams
  // share one file offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Sockets of the test (its clients) must not live on in the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  // Looks argv[0] up in PATH, so plain names such as redis-server or taskset work. The error is
  // the return value, not errno.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

ServerProcess::ServerProcess(std::vector<std::string> extra_args, std::vector<std::string> prefix,
                             std::string binary)
    : dir_(fresh_dir()) {
  auto port_file = dir_ / "port";
  auto log_file = dir_ / "server.log";
  // The prefix comes first so that its command is what gets spawned: {"taskset", "-c", "0"} gives
  // taskset -c 0, then the server binary and its options.
  std::vector<std::string> args = prefix;
  args.push_back(binary.empty() ? std::string(POKER_ROOMS_BIN) : binary);
  // --listen in extra_args takes the place of the loopback default.
  if (std::find(extra_args.begin(), extra_args.end(), "--listen") == extra_args.end())
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  args.insert(args.end(), {"--port-file", port_file.string()});
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = spawn_logged(args, log_file);
  // port_ stays 0 here, as it does after an early exit or the ten-second deadline, and started()
  // reports that as false. After the deadline pid_ is kept, so the destructor still ends the
  // child.
  if (pid_ < 0) return;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Opened anew in each round, since the file may not exist yet. A missing or empty file, or a 0
    // in it, counts as not ready.
    std::ifstream in(port_file);
    unsigned p = 0;
    if (in >> p && p != 0) {
      port_ = static_cast<uint16_t>(p);
      return;
    }
    // A server that exits before giving its port ends the wait early. This call has also reaped
    // it, so pid_ must be cleared.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

ServerProcess::~ServerProcess() {
  // terminate() gives -1 when the server outlives the timeout, and only then is it killed. The
  // directory goes last, once the process that logs into it has ended.
  if (pid_ > 0 && terminate() < 0) kill_and_reap(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void ServerProcess::kill_now() {
  kill_and_reap(pid_);
}

bool RedisProcess::available() {
  return std::system("command -v redis-server >/dev/null 2>&1") == 0;
}

RedisProcess::RedisProcess() : dir_(fresh_dir()) {
  // redis-server takes no port 0: a port the kernel just handed out, free again.
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  // Kept for the object's lifetime: a restart after kill_now() uses the same port, so url() stays
  // valid.
  port_ = a.local_endpoint().port();
  a.close();
  start();
}

RedisProcess::~RedisProcess() {
  kill_and_reap(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool RedisProcess::start() {
  // Does nothing while a child is held. After kill_now() has reset pid_, a new process starts and
  // its output is appended to the same log.
  if (pid_ > 0) return true;
  pid_ = spawn_logged({"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                       "--save", "", "--appendonly", "no", "--dir", dir_.string()},
                      dir_ / "redis.log");
  if (pid_ < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    net::io_context ioc;
    // Each attempt gets a fresh socket, because one whose connect failed should not be used again.
    // It closes at the end of the round, so the probe leaves no connection behind.
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(10ms);
  }
  // A child that never accepted a connection is not kept, so running() is false after a failed
  // start.
  kill_and_reap(pid_);
  return false;
}

void RedisProcess::kill_now() {
  kill_and_reap(pid_);
}

void RedisProcess::freeze(bool on) {
  // The check matters: kill() with pid -1 would signal every process this user may signal.
  if (pid_ > 0) kill(pid_, on ? SIGSTOP : SIGCONT);
}

std::string ServerProcess::log() const {
  std::ifstream in(dir_ / "server.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ServerProcess::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The log is searched at least once, even with a zero timeout. Each round rereads the whole
  // file, so text logged before the call matches too.
  do {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// A normal exit gives its own status and a death by signal gives 128 plus the signal: exit(3)
// returns 3, dying of SIGTERM (15) returns 143. On timeout pid_ is kept, so the caller can try
// again or kill the process.
int ServerProcess::terminate(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

RawClient::RawClient() : ws_(ioc_) {}

RawClient::~RawClient() {
  drop();
}

std::chrono::milliseconds RawClient::remaining(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Never below 1 ms, even when the deadline has passed: 250 ms left gives 250, while 0.4 ms left
  // or 40 ms too late gives 1.
  return std::max(left, 1ms);
}

bool RawClient::connect(uint16_t port) {
  beast::error_code ec;
  auto& sock = beast::get_lowest_layer(ws_).socket();
  // Opened by hand rather than by connect, so that the receive buffer is set before the TCP
  // handshake, which is when the window scale is settled.
  sock.open(tcp::v4(), ec);
  if (rcvbuf_) sock.set_option(net::socket_base::receive_buffer_size(rcvbuf_), ec);
  beast::get_lowest_layer(ws_).expires_after(5s);
  sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return false;
  sock.set_option(tcp::no_delay(true), ec);  // no wait for delayed acks between small sends
  ws_.handshake("127.0.0.1", "/", ec);
  if (ec) return false;
  beast::get_lowest_layer(ws_).expires_never();
  ws_.binary(true);
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) pongs_++;
  });
  // Set only after the handshake, so a failed first connect leaves the client closed and its sends
  // and reads return false.
  closed_ = false;
  return true;
}

// Only the last piece carries the final flag: 10 bytes with piece 4 go out as 4, 4 and 2, with a
// ping after the first two. piece must be above zero, or the loop would not advance.
bool RawClient::send_in_pieces(const std::string& bytes, size_t piece) {
  if (closed_) return false;
  beast::error_code ec;
  ws_.binary(true);
  for (size_t at = 0; at < bytes.size() && !ec; at += piece) {
    const bool last = at + piece >= bytes.size();
    ws_.write_some(last, net::buffer(bytes.data() + at, std::min(piece, bytes.size() - at)), ec);
    if (!last && !ec) ws_.ping({}, ec);
  }
  return !ec;
}

bool RawClient::ping(const std::string& payload) {
  if (closed_) return false;
  beast::error_code ec;
  // A longer payload is cut, since a WebSocket control frame carries at most 125 bytes.
  ws_.ping(websocket::ping_data(payload.substr(0, 125).c_str()), ec);
  return !ec;
}

bool RawClient::send_frame(const std::string& bytes, bool binary) {
  if (closed_) return false;
  beast::error_code ec;
  ws_.binary(binary);
  ws_.write(net::buffer(bytes), ec);
  return !ec;
}

// Reads one whole message. The read is asynchronous because tcp_stream applies its timeout to
// asynchronous operations only. When the time runs out the stream closes its socket, so a timeout
// ends this connection for good.
bool RawClient::read_frame(std::chrono::milliseconds timeout) {
  if (closed_) return false;
  bool done = false;
  beast::error_code result;
  beast::get_lowest_layer(ws_).expires_after(timeout);
  ws_.async_read(in_, [&](const beast::error_code& ec, size_t) {
    done = true;
    result = ec;
  });
  // An io_context that ran out of work stays stopped, and run_one() would return 0 at once without
  // this. The loop then runs until done is set, as the handler writes to this function's locals.
  ioc_.restart();
  while (!done && ioc_.run_one() > 0) {
  }
  if (result) {
    closed_ = true;
    // Only a close frame from the server brings a code and reason; after a timeout or a broken
    // connection they keep their earlier values.
    if (result == websocket::error::closed) {
      close_code_ = ws_.reason().code;
      close_reason_ = ws_.reason().reason.c_str();
    }
    return false;
  }
  auto decoded = platform::net::decode_server_frame(beast::buffers_to_string(in_.data()));
  in_.consume(in_.size());
  for (auto& m : decoded.messages) {
    // Noted before the message is moved away. The reason thus stays in closings_ even when a wait
    // for another kind skips the message.
    if (auto* c = std::get_if<platform::net::Closing>(&m)) closings_.push_back(c->reason);
    pending_.push_back(std::move(m));
  }
  return true;
}

std::optional<ServerMessage> RawClient::next(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A loop, because a frame may decode to no message at all. Messages already queued are still
  // handed out after the connection has closed.
  while (pending_.empty()) {
    if (std::chrono::steady_clock::now() >= deadline || !read_frame(remaining(deadline)))
      return std::nullopt;
  }
  auto m = std::move(pending_.front());
  pending_.pop_front();
  return m;
}

// Messages read on the way are not lost: they stay in pending_ for later next() calls.
bool RawClient::wait_closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_ && std::chrono::steady_clock::now() < deadline) read_frame(remaining(deadline));
  return closed_;
}

void RawClient::drop() {
  beast::get_lowest_layer(ws_).close();
  closed_ = true;
}

// True only if a Welcome arrives in time; other messages that come before it are discarded by
// wait_for.
bool RawClient::hello(const std::string& name, const std::string& version) {
  return send(platform::net::Hello{"poker", version, name}) &&
         wait_for<platform::net::Welcome>().has_value();
}

std::optional<platform::net::Joined> RawClient::create(const std::string& room,
                                                       uint8_t max_players) {
  platform::net::CreateRoom c;
  c.name = room;
  c.max_players = max_players;
  if (!send(c)) return std::nullopt;
  // A refusal is not told apart from silence: messages other than Joined are skipped, and the
  // result is nullopt once the wait ends.
  return wait_for<platform::net::Joined>();
}

std::optional<platform::net::Joined> RawClient::join(const std::string& room) {
  if (!send(platform::net::JoinRoom{room})) return std::nullopt;
  return wait_for<platform::net::Joined>();
}

}  // namespace rooms::testing
