/*
 * Runs one asynchronous hiredis connection on a Boost.Asio loop. Connecting registers hooks
 * through which hiredis asks for socket waits, and each finished wait calls back into hiredis,
 * which then connects, writes commands or parses replies. Commands are accepted only between a
 * successful connect callback and the loss of the connection; there is no queue for earlier ones
 * and no retry here, so reconnecting is up to the caller. Up and down reports are posted to the
 * loop, while reply callbacks run directly inside hiredis.
 */
#include "services/rooms/redis_link.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

namespace rooms {

namespace net = boost::asio;

// The event hooks hiredis calls (add/del read/write, cleanup), as waits on
// the socket. Handlers hold the Io alive; ac is cleared at cleanup, so a wait
// that completes after the context is gone does nothing.
struct RedisLink::Io {
  explicit Io(net::io_context& ioc, int fd) : sd(ioc, fd) {}
  net::posix::stream_descriptor sd;
  redisAsyncContext* ac = nullptr;
  // Weak, because a strong pointer to itself would keep the Io alive for good; arm locks it to
  // give each pending wait its own share.
  std::weak_ptr<Io> self;
  bool want_read = false, want_write = false;
  bool read_waiting = false, write_waiting = false;

  // One wait per direction at a time; hiredis says when it wants one.
  static void arm(Io* io, bool write) {
    bool& waiting = write ? io->write_waiting : io->read_waiting;
    if (waiting || !(write ? io->want_write : io->want_read) || !io->ac) return;
    waiting = true;
    io->sd.async_wait(write ? net::posix::stream_descriptor::wait_write
                            : net::posix::stream_descriptor::wait_read,
                      [s = io->self.lock(), write](const boost::system::error_code& ec) {
                        (write ? s->write_waiting : s->read_waiting) = false;
                        // The flags are checked again because hiredis may have withdrawn its
                        // interest, or cleanup may have run, while the wait was pending.
                        if (ec || !s->ac || !(write ? s->want_write : s->want_read)) return;
                        if (write)
                          redisAsyncHandleWrite(s->ac);
                        else
                          redisAsyncHandleRead(s->ac);
                        // Waits are one-shot, so it re-arms while interest lasts. If the handler
                        // above already armed this direction through a hook, or freed the context,
                        // this call returns at once.
                        arm(s.get(), write);
                      });
  }
  static void add_read(void* p) {
    auto* io = static_cast<Io*>(p);
    io->want_read = true;
    arm(io, false);
  }
  static void del_read(void* p) { static_cast<Io*>(p)->want_read = false; }
  static void add_write(void* p) {
    auto* io = static_cast<Io*>(p);
    io->want_write = true;
    arm(io, true);
  }
  static void del_write(void* p) { static_cast<Io*>(p)->want_write = false; }
  // hiredis closes the socket itself: give it back without closing it.
  static void cleanup(void* p) {
    auto* io = static_cast<Io*>(p);
    io->want_read = io->want_write = false;
    io->ac = nullptr;
    boost::system::error_code ec;
    io->sd.cancel(ec);
    io->sd.release();
  }
};

RedisLink::RedisLink(net::io_context& ioc, std::string host, uint16_t port)
    : ioc_(ioc), host_(std::move(host)), port_(port) {}

RedisLink::~RedisLink() {
  drop();
}

void RedisLink::connect(std::function<void()> on_up, std::function<void(std::string)> on_down) {
  on_up_ = std::move(on_up);
  on_down_ = std::move(on_down);
  // With a context already present, even one still connecting, only the two callbacks are
  // replaced.
  if (ac_) return;
  redisAsyncContext* ac = redisAsyncConnect(host_.c_str(), port_);
  if (!ac) return lost("out of memory");
  if (ac->err) {
    // errstr lives inside the context, so it is copied before the free.
    std::string cause = ac->errstr;
    redisAsyncFree(ac);
    return lost(cause);
  }
  ac_ = ac;
  ac->data = this;
  io_ = std::make_shared<Io>(ioc_, ac->c.fd);
  io_->self = io_;
  io_->ac = ac;
  ac->ev.data = io_.get();
  ac->ev.addRead = &Io::add_read;
  ac->ev.delRead = &Io::del_read;
  ac->ev.addWrite = &Io::add_write;
  ac->ev.delWrite = &Io::del_write;
  ac->ev.cleanup = &Io::cleanup;
  // Registering this callback makes hiredis ask for a write wait, which is how it notices the
  // connect finishing. The hooks, io_->self and io_->ac must therefore be set by now.
  redisAsyncSetConnectCallback(ac, &RedisLink::on_connect);
  redisAsyncSetDisconnectCallback(ac, &RedisLink::on_disconnect);
}

void RedisLink::on_connect(const redisAsyncContext* ac, int status) {
  auto* self = static_cast<RedisLink*>(ac->data);
  if (!self) return;
  if (status != REDIS_OK) {
    // hiredis frees the context once this returns.
    self->ac_ = nullptr;
    self->lost(ac->errstr);
    return;
  }
  self->up_ = true;
  if (self->on_up_) net::post(self->ioc_, self->on_up_);
}

void RedisLink::on_disconnect(const redisAsyncContext* ac, int status) {
  auto* self = static_cast<RedisLink*>(ac->data);
  if (!self) return;
  self->ac_ = nullptr;
  self->up_ = false;
  // Stays silent when drop() caused the disconnect: on_down_ reports only losses the owner did not
  // ask for.
  if (!self->dropping_)
    self->lost(status == REDIS_OK ? std::string("connection closed") : std::string(ac->errstr));
}

// Reported from the loop, outside hiredis's own call stack.
void RedisLink::lost(std::string cause) {
  up_ = false;
  // The function is copied into the handler, so a report already posted needs neither this object
  // nor the current on_down_.
  if (on_down_) net::post(ioc_, [fn = on_down_, cause = std::move(cause)] { fn(cause); });
}

namespace {

void reply_trampoline(redisAsyncContext*, void* reply, void* privdata) {
  // Takes back the Callback allocated in command() and frees it after this single run. The reply
  // belongs to hiredis, so a callback must copy what it keeps.
  std::unique_ptr<RedisLink::Callback> cb(static_cast<RedisLink::Callback*>(privdata));
  if (*cb) (*cb)(static_cast<redisReply*>(reply));
}

}  // namespace

// True means queued, not answered. On false, cb is destroyed without being called.
bool RedisLink::command(const std::vector<std::string>& args, Callback cb) {
  if (!ac_ || !up_) return false;
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(args.size());
  lens.reserve(args.size());
  for (auto& a : args) {
    // Explicit lengths let arguments hold zero bytes. The pointers need to last only for the call,
    // as hiredis formats the command into its own buffer.
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  auto* priv = new Callback(std::move(cb));
  if (redisAsyncCommandArgv(ac_, &reply_trampoline, priv, static_cast<int>(args.size()),
                            argv.data(), lens.data()) != REDIS_OK) {
    delete priv;
    return false;
  }
  return true;
}

void RedisLink::drop() {
  if (!ac_) return;
  dropping_ = true;
  redisAsyncContext* ac = ac_;
  // Cleared before the free, so a pending callback that calls command() gets false instead of
  // using the dying context.
  ac_ = nullptr;
  up_ = false;
  redisAsyncFree(ac);  // pending callbacks run now, with nullptr
  dropping_ = false;
}

}  // namespace rooms
