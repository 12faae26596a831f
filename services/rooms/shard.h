// One shard of the server: an event loop run by one thread, the room logic of
// the rooms placed on it, and the connections of their members (and of the
// players between rooms that landed here). Everything a shard does runs on
// its own thread; nothing else touches its logic. Inputs of a plain
// connection go straight into the logic from the connection's read, and the
// deliveries they make are handed out once per batch: a flush posted to the
// loop runs after the reads that were ready together, so each connection
// gets one write for all of them. With a send window, a connection's first
// queued message waits that long for others instead (one timer per shard), so
// that a connection fed a few messages at a time still gets few writes.
//
// When the rules hand a connection to another shard (it joins a room there,
// or makes one that is placed there), the connection moves: Connection::move_to.
//
// In a cluster, a creation or a join of a room this node does not hold waits
// for the cluster's answer (the name claimed, or the node that holds the
// room); the connection's later messages wait behind it, in order.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/net/room_logic.h"
#include "services/rooms/send_ring.h"
#include "services/rooms/server_config.h"

namespace rooms {

struct Placement;
using platform::net::ClientMessage;
using platform::net::ConnId;
using platform::net::Delivery;
using platform::net::ShardId;
using platform::net::Transfer;

class RoomHost;
class Shard;

// The close reason of every connection when the server stops.
inline constexpr std::string_view kStoppingReason = "server stopping";

// What a shard sees of a session.
class Connection {
 public:
  virtual ~Connection() = default;
  // On the shard's thread: one delivery of a batch, in order (it may take
  // the delivery's message instead of sharing it)...
  virtual void queue(Delivery& delivery) = 0;
  // ...and the end of the batch (or of the send window): what was queued goes out.
  virtual void flush_queued() = 0;
  // What is queued must go out now rather than wait for the send window: a
  // close, or at least `bytes` of messages.
  virtual bool urgent(size_t bytes) = 0;
  // On the shard's thread: the rules handed the connection to shard `to`.
  // The connection goes on there with Shard::adopt (the transfer, then the
  // messages in rest, the one that caused the move first).
  virtual void move_to(Shard& to, Transfer transfer, std::vector<ClientMessage> rest) = 0;
  // The result of a send it handed to Shard::send_in_batch: bytes sent, or -errno.
  virtual void batch_sent(int result) { (void)result; }

  bool in_batch = false;  // the shard's: queued to in the batch it hands out now
  bool due = false;       // the shard's: waits in its send window
  bool gone = false;      // the shard's: closed, kept only for the batches that name it
};

// What a shard's connections wrote, for GET /stats; relaxed atomics bumped
// by the shard's own thread.
struct SendCounters {
  std::atomic<uint64_t> sends{0};     // sends that wrote something
  std::atomic<uint64_t> messages{0};  // messages written
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> ring_sends{0};    // sends made through the shard's ring...
  std::atomic<uint64_t> ring_submits{0};  // ...in this many system calls
  void sent(size_t b) {
    sends.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(b, std::memory_order_relaxed);
  }
  void wrote_messages(size_t n) { messages.fetch_add(n, std::memory_order_relaxed); }
};

class Shard {
 public:
  Shard(RoomHost& host, ShardId id, const ServerConfig& config);
  Shard(const Shard&) = delete;
  Shard& operator=(const Shard&) = delete;

  boost::asio::io_context& context() { return ioc_; }
  ShardId id() const { return id_; }
  SendCounters& counters() { return counters_; }

  // --- on this shard's thread only ---
  // A new connection; peer is its address, for the log.
  void open(ConnId id, std::shared_ptr<Connection> conn, std::string peer);
  // Decoded messages of one frame. True when the connection moved to another
  // shard on the way (the rest of the messages went with it).
  bool receive(ConnId id, std::vector<ClientMessage> messages);
  // The host's decision to drop a connection (bad frame, flood, not reading).
  void kick(ConnId id, std::string reason);
  // The transport is gone: a leave (ignored if the logic already dropped it).
  void close(ConnId id);
  // A connection another shard handed over, and what it sent that is not handled yet.
  void adopt(std::shared_ptr<Connection> conn, const Transfer& transfer,
             std::vector<ClientMessage> rest);
  // A connection that ended on its way here: its leave.
  void adopt_closed(const Transfer& transfer);
  // While the shard writes a batch: the send goes with the others in one
  // system call, and conn->batch_sent() has its result before the batch
  // ends. False outside a batch or without a ring: the caller sends itself.
  bool send_in_batch(Connection* conn, int fd, const char* data, size_t size);
  bool batching() const { return batching_; }

  // --- any thread ---
  // Closes every connection with reason and stops the lobby timer.
  void shutdown(std::string reason);

 private:
  // The messages in order from `from`; the first skips the cluster when
  // `decided` (it was placed already). True when the connection moved.
  bool run(ConnId id, std::vector<ClientMessage>& messages, bool decided);
  // Sends a creation or join of a room this node lacks to the cluster, when
  // it needs it; the messages from it wait for the answer.
  bool ask_cluster(ConnId id, std::vector<ClientMessage>& messages, size_t at);
  void on_placement(ConnId id, const Placement& placement);
  void schedule_flush();
  void flush();
  // Writes what the connections whose send window has passed queued.
  void send_due();
  void arm_send_timer();
  // A connection leaves the shard: it waits in no window here any more.
  void forget_due(Connection* conn);
  void arm_lobby_timer();
  void arm_load_timer();
  std::chrono::steady_clock::duration window() const;
  // Runs writes (connections' flush_queued) so that their sends go together.
  template <class Writes>
  void write_batch(Writes&& writes);
  void send_batch();

  RoomHost& host_;
  ShardId id_;
  boost::asio::io_context ioc_{1};
  platform::net::RoomLogic logic_;
  boost::asio::steady_timer lobby_timer_;
  std::chrono::milliseconds lobby_flush_;
  platform::net::RoomLimits config_limits_;
  std::unordered_map<ConnId, std::shared_ptr<Connection>> conns_;
  // Closed connections, kept until the batches that may still name them are out.
  std::vector<std::shared_ptr<Connection>> graveyard_;
  std::vector<Delivery> batch_;       // reused: no allocation per batch
  std::vector<Connection*> touched_;  // those the batch queued to
  // Connections waiting in their send window, by due time (all windows are
  // equally long, so this is in order). One that leaves the shard meanwhile
  // has its entry emptied.
  std::chrono::steady_clock::duration send_window_;
  size_t send_window_bytes_;
  // Whether the shard's thread is busy, looked at every tenth of a second;
  // while it is, the window is at least busy_window_.
  std::chrono::steady_clock::duration busy_window_;
  double busy_above_;
  bool busy_;
  boost::asio::steady_timer load_timer_;
  std::chrono::steady_clock::time_point load_wall_{};
  std::chrono::nanoseconds load_cpu_{0};
  std::deque<std::pair<std::chrono::steady_clock::time_point, Connection*>> due_;
  boost::asio::steady_timer send_timer_;
  bool send_timer_armed_ = false;
  // Connections waiting for the cluster: their messages from the request on.
  std::unordered_map<ConnId, std::vector<ClientMessage>> waiting_;
  std::unordered_set<ConnId> forwarded_;  // said Forwarded: the next request stays here
  bool want_ring_;                        // a ring is still to be made at the first batch
  std::unique_ptr<SendRing> ring_;        // null: one system call per send
  bool batching_ = false;
  std::vector<Connection*> ring_conns_;  // by tag, for the sends in the ring
  std::vector<Connection*> in_flight_;   // those of the round being reported
  bool flush_posted_ = false;
  bool flushing_ = false;
  bool stopping_ = false;
  SendCounters counters_;
};

}  // namespace rooms
