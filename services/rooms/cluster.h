// The room directory of a node in a cluster of poker-rooms nodes that share
// one Redis. The node's own rooms and counts stay in a LocalRoomDirectory
// (its shards use them exactly as a lone node does); what the other nodes
// publish is mirrored beside it, so the lobby any node serves is the union
// over the live nodes. In Redis:
//   poker:node:ID   the node's public address, with a TTL (its heartbeat)
//   poker:lobby:ID  what its lobby shows of it, per partition (counts and the
//                   bounded room list), rewritten each heartbeat, same TTL
//   poker:nodes     the set of node ids (readers drop the expired)
//   poker:room:P:N  the id of the node holding room N of partition P: names
//                   are claimed atomically; a dead node's claims are void
// All Redis work runs on a thread of its own; a shard never waits for it.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/room_directory.h"

namespace rooms {

class RedisLink;

struct ClusterSettings {
  std::string redis_host;
  uint16_t redis_port = 6379;
  std::string node_url;                 // ws://PUBLIC-HOST:PORT; port 0: the bound port
  std::chrono::milliseconds ttl{3000};  // a node silent this long is gone; heartbeat at a third
};

// "redis://HOST:PORT" (the port defaults to 6379); nullopt when malformed.
std::optional<std::pair<std::string, uint16_t>> parse_redis_url(std::string_view url);

// Where a room request is carried out.
struct Placement {
  enum Kind { here, elsewhere, taken } kind = here;
  std::string address;  // elsewhere: the node's public address
};

class ClusterDirectory final : public platform::net::RoomDirectory {
 public:
  // load: this node's connections (any thread may call it).
  ClusterDirectory(ClusterSettings settings, platform::net::ListLimits limits,
                   std::function<int64_t()> load);
  ~ClusterDirectory() override;

  // Registers the node (port 0 of the node address becomes bound_port) and
  // starts the heartbeat; retries while Redis is out of reach.
  void start(uint16_t bound_port);
  // Leaves the cluster at once (the node's keys are deleted) and stops.
  void stop();

  // Decisions that need Redis; done runs on the cluster's thread. Only for
  // rooms this node does not hold.
  // A creation: here (the name is now claimed for this node, or Redis is out
  // of reach), elsewhere (a less loaded node; not when forwarded), or taken.
  void place_create(std::string partition, std::string room, bool forwarded,
                    std::function<void(Placement)> done);
  // A join: elsewhere when a live node holds it, else here (which refuses it).
  void locate_join(std::string partition, std::string room, std::function<void(Placement)> done);
  // A claim made by place_create that no room came of.
  void release(std::string partition, std::string room);

  // False while the lobby served is known to lack the other nodes.
  bool lobby_whole() const;
  const std::string& node_id() const { return id_; }
  std::string stats_text();

  // RoomDirectory: rooms and names of this node; lists and counts over the cluster.
  void player_arrived(std::string_view partition) override;
  void player_left(std::string_view partition) override;
  bool add_room(std::string_view partition, platform::net::ListedRoom room) override;
  void set_players(std::string_view partition, std::string_view room, int32_t players) override;
  void remove_room(std::string_view partition, std::string_view room) override;
  std::optional<platform::net::ShardId> find_room(std::string_view partition,
                                                  std::string_view room) override;
  uint64_t version(std::string_view partition) override;
  std::shared_ptr<const platform::net::Outbound> room_list(std::string_view partition,
                                                           uint64_t* version) override;
  int32_t players_of(std::string_view partition) override;
  int32_t rooms_of(std::string_view partition) override;
  size_t partitions() override;

 private:
  // What the other live nodes publish of one partition.
  struct RemotePart {
    int32_t players = 0;
    int32_t rooms = 0;
    std::vector<platform::net::ListedRoom> listed;  // joinable first
  };
  struct Remote {
    std::map<std::string, RemotePart, std::less<>> parts;
    std::map<std::string, std::string> nodes;  // id -> address, self included
    std::map<std::string, int64_t> loads;      // id -> connections
  };
  struct Cached {
    uint64_t version = 0;
    std::shared_ptr<const platform::net::Outbound> list;
  };

  // On the cluster thread.
  void connect_redis();
  void on_up();
  void on_down(const std::string& cause);
  void heartbeat();
  void arm_heartbeat();
  void read_nodes();
  void install(std::shared_ptr<const Remote> remote);
  void reclaim_all();
  std::string encode_lobby();
  std::string claim_key(std::string_view partition, std::string_view room) const;
  void run_release(const std::string& partition, const std::string& room);

  ClusterSettings settings_;
  platform::net::ListLimits limits_;
  std::function<int64_t()> load_;
  std::string id_;  // random per start: a restarted node never inherits old claims
  std::string address_;

  platform::net::LocalRoomDirectory local_;

  // Read by the shards, replaced by the cluster thread.
  mutable std::mutex mu_;
  std::shared_ptr<const Remote> remote_ = std::make_shared<Remote>();
  uint64_t remote_gen_ = 0;
  std::map<std::string, Cached, std::less<>> cache_;
  std::set<std::pair<std::string, std::string>> unlisted_;  // rooms whose name another node holds

  boost::asio::io_context ioc_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
  boost::asio::steady_timer heartbeat_timer_{ioc_};
  boost::asio::steady_timer retry_timer_{ioc_};
  std::unique_ptr<RedisLink> redis_;
  bool stopping_ = false;
  bool ever_up_ = false;
  bool partial_logged_ = true;  // the lobby served lacks the other nodes (until the first read)
  std::map<std::string, std::string> seen_;  // node id -> the lobby it published, last read
  std::chrono::steady_clock::time_point waiting_since_{};  // a heartbeat not answered yet
  bool waiting_ = false;
  std::chrono::steady_clock::time_point last_retry_log_{};
  std::vector<std::pair<std::string, std::string>> pending_release_;  // while Redis is out of reach
  std::atomic<uint64_t> heartbeats_{0}, claims_{0}, redirects_{0}, commands_{0};
};

}  // namespace rooms
