/*
 * Joins several room nodes into one lobby through Redis, while each node keeps its own rooms in
 * local_. The Redis link, the timers and the name claims live on the one thread that runs ioc_;
 * calls from elsewhere are posted to it, and what other threads read, such as remote_ and cache_,
 * is guarded by mu_. Each heartbeat publishes this node's address and lobby with an expiry and
 * reads those of the others, which install() swaps in for room_list() to merge with local_. While
 * Redis is away the node serves its own rooms alone.
 */
#include "services/rooms/cluster.h"

#include <hiredis/hiredis.h>
#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <msgpack.hpp>
#include <random>

#include "platform/net/codec.h"
#include "platform/net/room_logic.h"
#include "services/rooms/redis_link.h"
#include "services/rooms/server_config.h"

namespace rooms {

namespace net = boost::asio;
using platform::net::ListedRoom;
using platform::net::Outbound;
using platform::net::RoomList;

namespace {

// These prefixes are shared by the whole cluster: nodes that disagree on them do not see each
// other.
constexpr std::string_view kNodeKey = "poker:node:";
constexpr std::string_view kLobbyKey = "poker:lobby:";
constexpr std::string_view kNodesKey = "poker:nodes";
constexpr std::string_view kRoomKey = "poker:room:";

// Takes a name for a node unless a live node other than it holds it; answers
// "" when taken for it, else the holder's id.
constexpr const char* kClaimScript = R"(
local v = redis.call('GET', KEYS[1])
if v and v ~= ARGV[1] and redis.call('EXISTS', ARGV[2] .. v) == 1 then return v end
redis.call('SET', KEYS[1], ARGV[1])
return '')";
// Deletes a claim only while it still names this node, so a late release cannot remove the claim
// of a node that has since taken the name. A script makes the check and the delete one step.
constexpr const char* kReleaseScript = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) return 1 end
return 0)";
// The live holder of a name and its address, or nil.
constexpr const char* kLookupScript = R"(
local v = redis.call('GET', KEYS[1])
if not v then return false end
local a = redis.call('GET', ARGV[1] .. v)
if not a then return false end
return {v, a})";

// Sixteen hex digits, 64 random bits. A restarted process therefore joins as a new node, and its
// former id counts as dead once its node key is gone.
std::string random_id() {
  std::random_device rd;
  std::string id;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 16; i++) id.push_back(hex[rd() % 16]);
  return id;
}

// Two digits per byte, high half first: "v1" becomes "7631".
std::string hex_of(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : bytes) {
    out.push_back(hex[ch >> 4]);
    out.push_back(hex[ch & 15]);
  }
  return out;
}

// A missing reply, nil, an error or any other type gives an empty string, which callers read as no
// value. The length is passed because packed lobbies may contain zero bytes.
std::string reply_text(const redisReply* r) {
  if (!r || (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS)) return {};
  return std::string(r->str, r->len);
}

// "ws://host:0/..." -> the bound port in place of 0.
std::string with_port(std::string url, uint16_t port) {
  const auto scheme = url.find("://");
  const size_t host_at = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find('/', host_at);
  if (end == std::string::npos) end = url.size();
  const size_t colon = url.rfind(':', end);
  // A colon before host_at is the one of the scheme, which means that the URL names no port.
  if (colon == std::string::npos || colon < host_at)
    return url.insert(end, ":" + std::to_string(port));
  if (url.substr(colon + 1, end - colon - 1) == "0")
    url.replace(colon + 1, end - colon - 1, std::to_string(port));
  return url;
}

}  // namespace

std::optional<std::pair<std::string, uint16_t>> parse_redis_url(std::string_view url) {
  constexpr std::string_view scheme = "redis://";
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find('/') != std::string_view::npos ||
      rest.find('@') != std::string_view::npos)
    return std::nullopt;
  if (rest.find(':') == std::string_view::npos) return std::make_pair(std::string(rest), 6379);
  auto ep = parse_endpoint(rest);
  if (!ep || ep->port == 0) return std::nullopt;
  return std::make_pair(ep->host, ep->port);
}

ClusterDirectory::ClusterDirectory(ClusterSettings settings, platform::net::ListLimits limits,
                                   std::function<int64_t()> load)
    : settings_(std::move(settings)),
      limits_(limits),
      load_(std::move(load)),
      id_(random_id()),
      local_(limits) {}

ClusterDirectory::~ClusterDirectory() {
  if (thread_.joinable()) {
    // The link belongs to the ioc_ thread, so it is dropped there. Stopping ioc_ makes run()
    // return, and the join ensures that no handler touches this object after it is destroyed.
    net::post(ioc_, [this] {
      if (redis_) redis_->drop();
      work_.reset();
      ioc_.stop();
    });
    thread_.join();
  }
}

void ClusterDirectory::start(uint16_t bound_port) {
  // Set before the thread exists, so its handlers can read address_ without a lock.
  address_ = with_port(settings_.node_url, bound_port);
  // Keeps run() from returning at moments when no handler is pending.
  work_.emplace(ioc_.get_executor());
  thread_ = std::thread([this] { ioc_.run(); });
  net::post(ioc_, [this] {
    spdlog::info("cluster: node {} at {}, Redis at {}:{}, expiry {} ms", id_, address_,
                 settings_.redis_host, settings_.redis_port, settings_.ttl.count());
    connect_redis();
    arm_heartbeat();
  });
}

void ClusterDirectory::stop() {
  // Only announces the departure; the thread goes on until the destructor ends it. Once stopping_
  // is set, on_up(), on_down() and the heartbeat do nothing, so the node neither reconnects nor
  // registers again.
  net::post(ioc_, [this] {
    if (stopping_) return;
    stopping_ = true;
    heartbeat_timer_.cancel();
    retry_timer_.cancel();
    auto done = [this](redisReply*) {
      // Dropping the link waits for the reply to DEL, so that both commands get out first.
      if (redis_) redis_->drop();
      spdlog::info("cluster: node {} left the cluster", id_);
    };
    if (redis_ && redis_->up()) {
      redis_->command({"SREM", std::string(kNodesKey), id_}, {});
      // Without these keys the other nodes lose this one at their next read instead of after the
      // expiry. The room claims can stay: with its node key gone, this node no longer counts as a
      // live holder in the claim and lookup scripts.
      redis_->command({"DEL", std::string(kNodeKey) + id_, std::string(kLobbyKey) + id_}, done);
      commands_ += 2;
    }
  });
}

bool ClusterDirectory::lobby_whole() const {
  std::lock_guard lock(mu_);
  return !partial_logged_;
}

// --- the Redis connection ---

void ClusterDirectory::connect_redis() {
  if (stopping_) return;
  redis_ = std::make_unique<RedisLink>(ioc_, settings_.redis_host, settings_.redis_port);
  redis_->connect([this] { on_up(); }, [this](std::string cause) { on_down(cause); });
}

void ClusterDirectory::on_up() {
  if (stopping_) return;
  spdlog::info("cluster: Redis at {}:{} reachable; node {} registered", settings_.redis_host,
               settings_.redis_port, id_);
  ever_up_ = true;
  // A read left unanswered belonged to the old link and must not hold back the heartbeat below.
  waiting_ = false;
  // Saved releases go out before the names are claimed again. In the other order, a room removed
  // and then created anew under the same name would lose its fresh claim to the old release. The
  // list is swapped out first because run_release() appends to it when the link is down.
  for (auto& [partition, room] : std::exchange(pending_release_, {})) run_release(partition, room);
  reclaim_all();
  heartbeat();
}

void ClusterDirectory::on_down(const std::string& cause) {
  if (stopping_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool was_whole = !partial_logged_;
  // The change from whole to partial is logged at once, while the failed retries after it are
  // logged no more often than every ten seconds.
  if (was_whole || now - last_retry_log_ > std::chrono::seconds(10)) {
    last_retry_log_ = now;
    if (!ever_up_)
      spdlog::warn(
          "cluster: Redis at {}:{} unreachable ({}); retrying every {} ms; the lobby served is "
          "partial (this node's rooms only) until it answers",
          settings_.redis_host, settings_.redis_port, cause, (settings_.ttl / 3).count());
    else
      spdlog::warn(
          "cluster: lost Redis at {}:{} ({}); this node keeps its rooms; the lobby served is "
          "partial (this node's rooms only) until Redis returns; retrying every {} ms",
          settings_.redis_host, settings_.redis_port, cause, (settings_.ttl / 3).count());
  }
  {
    std::lock_guard lock(mu_);
    partial_logged_ = true;
  }
  waiting_ = false;
  // Without this, a reconnect that finds the same lobbies as before would stop at the comparison
  // with seen_ in read_nodes() and leave the mirror empty.
  seen_.clear();
  // With an empty mirror, the lobby shows only local rooms and place_create() finds no other node
  // to send players to.
  install(std::make_shared<Remote>());
  redis_.reset();
  retry_timer_.expires_after(settings_.ttl / 3);
  retry_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) connect_redis();
  });
}

// --- heartbeat and the mirror of the other nodes ---

void ClusterDirectory::arm_heartbeat() {
  if (stopping_) return;
  // Three beats fit into one expiry: with a ttl of 3000 ms the keys are renewed every 1000 ms, so
  // a single late beat does not make the node vanish.
  heartbeat_timer_.expires_after(settings_.ttl / 3);
  heartbeat_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    heartbeat();
    arm_heartbeat();
  });
}

void ClusterDirectory::heartbeat() {
  if (stopping_ || !redis_ || !redis_->up()) return;
  const auto now = std::chrono::steady_clock::now();
  // A round stays open until its MGET is answered. Beats that fall within it are skipped, so
  // requests do not pile up on a slow Redis.
  if (waiting_) {
    // A Redis that takes connections but never answers is as good as gone.
    if (now - waiting_since_ > settings_.ttl) {
      redis_->drop();
      on_down("no answer for " + std::to_string(settings_.ttl.count()) + " ms");
    }
    return;
  }
  waiting_ = true;
  waiting_since_ = now;
  heartbeats_++;
  const std::string px = std::to_string(settings_.ttl.count());
  // The node key and the lobby expire by themselves, but an entry in the set of nodes does not;
  // read_nodes() removes those whose lobby has gone.
  redis_->command({"SET", std::string(kNodeKey) + id_, address_, "PX", px}, {});
  redis_->command({"SET", std::string(kLobbyKey) + id_, encode_lobby(), "PX", px}, {});
  redis_->command({"SADD", std::string(kNodesKey), id_}, {});
  commands_ += 3;
  read_nodes();
}

void ClusterDirectory::read_nodes() {
  commands_++;
  redis_->command({"SMEMBERS", std::string(kNodesKey)}, [this](redisReply* r) {
    // Leaving here keeps waiting_ set, so heartbeat() gives up on the link after the ttl if
    // nothing else has ended it.
    if (!r || r->type != REDIS_REPLY_ARRAY || !redis_ || stopping_) return;
    std::vector<std::string> ids;
    std::vector<std::string> args{"MGET"};
    for (size_t i = 0; i < r->elements; i++) {
      ids.push_back(reply_text(r->element[i]));
      args.push_back(std::string(kLobbyKey) + ids.back());
    }
    if (ids.empty()) {
      waiting_ = false;
      return;
    }
    commands_++;
    redis_->command(args, [this, ids](redisReply* m) {
      waiting_ = false;
      // MGET answers with one element per key, in order and nil for a missing key, so element i
      // belongs to ids[i].
      if (!m || m->type != REDIS_REPLY_ARRAY || m->elements != ids.size() || stopping_) return;
      std::map<std::string, std::string> blobs;
      for (size_t i = 0; i < ids.size(); i++) {
        if (m->element[i]->type == REDIS_REPLY_STRING) {
          blobs[ids[i]] = reply_text(m->element[i]);
        } else if (redis_) {
          // Expired: its heartbeat stopped.
          redis_->command({"SREM", std::string(kNodesKey), ids[i]}, {});
          commands_++;
        }
      }
      // Unchanged lobbies keep the present mirror, so remote_gen_ stays and cached room lists
      // remain valid.
      if (blobs == seen_) return;
      seen_ = blobs;
      auto remote = std::make_shared<Remote>();
      for (auto& [id, blob] : blobs) {
        try {
          // An unreadable blob throws and ends the work on this node alone; whatever it had added
          // to remote by then stays.
          auto h = msgpack::unpack(blob.data(), blob.size());
          const msgpack::object& o = h.get();
          if (o.type != msgpack::type::ARRAY || o.via.array.size != 3) continue;
          remote->nodes[id] = o.via.array.ptr[0].as<std::string>();
          remote->loads[id] = o.via.array.ptr[1].as<int64_t>();
          // This node's own blob counts as a live node with a load, but its rooms come from local_
          // and would otherwise appear twice.
          if (id == id_) continue;
          const msgpack::object& parts = o.via.array.ptr[2];
          if (parts.type != msgpack::type::ARRAY) continue;
          for (uint32_t i = 0; i < parts.via.array.size; i++) {
            const msgpack::object& p = parts.via.array.ptr[i];
            if (p.type != msgpack::type::ARRAY || p.via.array.size != 3) continue;
            const auto key = p.via.array.ptr[0].as<std::string>();
            const auto joinable = p.via.array.ptr[1].as<uint32_t>();
            const auto list_bytes = p.via.array.ptr[2].as<std::string>();
            // The list travels as an encoded server frame, and only a frame with exactly one
            // RoomList in it is accepted.
            auto d = platform::net::decode_server_frame(list_bytes);
            if (!d.ok() || d.messages.size() != 1) continue;
            const auto* list = std::get_if<RoomList>(&d.messages[0]);
            if (!list) continue;
            RemotePart& part = remote->parts[key];
            // Several nodes can have rooms in the same partition, so their totals add up.
            // room_count is used and not the length of the list, which the limits may have cut.
            part.players += list->player_count;
            part.rooms += list->room_count;
            for (size_t k = 0; k < list->rooms.size(); k++) {
              const auto& e = list->rooms[k];
              // A room that is not joinable counts as closed here: it is listed after the rest.
              part.listed.push_back(
                  ListedRoom{e.name, 0, e.players, e.max_players, e.props, true, k < joinable});
            }
          }
        } catch (const std::exception& e) {
          spdlog::warn("cluster: unreadable lobby of node {}: {}", id, e.what());
        }
      }
      install(std::move(remote));
    });
  });
}

void ClusterDirectory::install(std::shared_ptr<const Remote> remote) {
  bool whole_again = false;
  {
    std::lock_guard lock(mu_);
    // The empty mirror from on_down() does not end the partial state. A node that is alone in the
    // cluster does end it, since its own lobby is among the nodes it reads back.
    if (!remote->nodes.empty() && partial_logged_) {
      partial_logged_ = false;
      whole_again = true;
    }
    remote_ = std::move(remote);
    // Changes the version of every partition, so room_list() builds each list anew when it is next
    // asked for.
    remote_gen_++;
  }
  if (whole_again)
    spdlog::info("cluster: the lobby served is whole: {} live nodes", remote_->nodes.size());
}

// What this node publishes: per partition its counts and its room list as
// the lobby would show it (bounded alike), with how many lead as joinable.
std::string ClusterDirectory::encode_lobby() {
  std::set<std::pair<std::string, std::string>> unlisted;
  {
    std::lock_guard lock(mu_);
    // Copied so that mu_ is not held while the rooms are visited and encoded.
    unlisted = unlisted_;
  }
  msgpack::sbuffer buf;
  msgpack::packer<msgpack::sbuffer> pk(buf);
  std::vector<std::pair<std::string, std::pair<uint32_t, std::string>>> parts;
  local_.visit(
      [&](const std::string& key, int32_t players, const std::vector<const ListedRoom*>& rooms) {
        std::vector<const ListedRoom*> shown;
        size_t joinable = 0;
        for (const ListedRoom* r : rooms) {
          if (unlisted.count({key, r->name})) continue;
          shown.push_back(r);
          if (r->visible && r->open && r->players < r->max_players) joinable++;
        }
        RoomList list = platform::net::make_room_list(players, shown, limits_);
        // The total includes the rooms left out of the list, whether unlisted or cut by the
        // limits.
        list.room_count = static_cast<int32_t>(rooms.size());
        // The list may be shorter than the count: with 8 joinable rooms and 5 listed, joinable
        // becomes 5. The reader takes the first joinable entries as open.
        joinable = std::min(joinable, list.rooms.size());
        parts.push_back({key,
                         {static_cast<uint32_t>(joinable),
                          platform::net::encode(platform::net::ServerMessage{std::move(list)})}});
      });
  // The layout is [address, load, [[partition, joinable, list frame], ...]]. read_nodes() checks
  // the array sizes and skips what does not match, so both sides have to change together.
  pk.pack_array(3);
  pk.pack(address_);
  pk.pack(static_cast<int64_t>(load_()));
  pk.pack_array(static_cast<uint32_t>(parts.size()));
  for (auto& [key, jl] : parts) {
    pk.pack_array(3);
    pk.pack(key);
    pk.pack(jl.first);
    pk.pack(jl.second);
  }
  return std::string(buf.data(), buf.size());
}

// --- names ---

std::string ClusterDirectory::claim_key(std::string_view partition, std::string_view room) const {
  // Hex keeps colons out of the partition, so two pairs cannot share a key: partition "a:b" with
  // room "c" gives poker:room:613a62:c, while "a" with "b:c" gives poker:room:61:b:c.
  return std::string(kRoomKey) + hex_of(partition) + ":" + std::string(room);
}

// After (re)connecting: every room of this node claims its name again (Redis
// may have restarted empty, or another node taken a name while we were away).
void ClusterDirectory::reclaim_all() {
  std::vector<std::pair<std::string, std::string>> rooms;
  local_.visit([&](const std::string& key, int32_t, const std::vector<const ListedRoom*>& rs) {
    for (auto* r : rs) rooms.push_back({key, r->name});
  });
  {
    std::lock_guard lock(mu_);
    // Starts afresh, as a name lost earlier may be free by now; the replies below put back those
    // still held elsewhere.
    unlisted_.clear();
  }
  for (auto& [key, name] : rooms) {
    commands_++;
    redis_->command({"EVAL", kClaimScript, "1", claim_key(key, name), id_, std::string(kNodeKey)},
                    [this, key = key, name = name](redisReply* r) {
                      const std::string holder = reply_text(r);
                      if (!r || holder.empty() || holder == id_) return;
                      spdlog::warn(
                          "cluster: room '{}' of this node has a name node {} holds; it stays "
                          "here but is not listed in the lobby",
                          name, holder);
                      std::lock_guard lock(mu_);
                      unlisted_.insert({key, name});
                    });
  }
  if (!rooms.empty())
    spdlog::info("cluster: {} room names of this node claimed again", rooms.size());
}

void ClusterDirectory::place_create(std::string partition, std::string room, bool forwarded,
                                    std::function<void(Placement)> done) {
  net::post(ioc_, [this, partition = std::move(partition), room = std::move(room), forwarded,
                   done = std::move(done)] {
    // A request that was already forwarded stays here, otherwise two nodes with different views of
    // the loads could send it back and forth.
    if (!forwarded) {
      // The least loaded live node, unless this one is about as good (a margin
      // against loads a heartbeat old sending everyone the same way).
      const int64_t own = load_();
      // With own = 40 the margin is 5, so a node at 34 is chosen and one at 35 is not; with own =
      // 10 it is 2. A later candidate must beat the best so far by the same margin, so of nearly
      // equal nodes the first one found wins.
      const int64_t margin = std::max<int64_t>(2, own / 8);
      std::string best;
      int64_t least = own;
      // Read without mu_, because remote_ is replaced only on this thread.
      for (auto& [id, load] : remote_->loads)
        if (id != id_ && load + margin < least) least = load, best = id;
      if (!best.empty()) {
        redirects_++;
        // at() finds the address because read_nodes() stores a node's address before its load.
        return done({Placement::elsewhere, remote_->nodes.at(best)});
      }
    }
    // The name cannot be checked across the cluster now, so the room is allowed here and
    // reclaim_all() claims it once Redis is back.
    if (!redis_ || !redis_->up()) return done({Placement::here, {}});
    claims_++;
    commands_++;
    const bool sent = redis_->command(
        {"EVAL", kClaimScript, "1", claim_key(partition, room), id_, std::string(kNodeKey)},
        [this, done](redisReply* r) {
          const std::string holder = reply_text(r);
          // No reply or an error counts as permission, so trouble in Redis does not stop rooms
          // from being created. Only another live holder makes the name taken.
          if (!r || r->type == REDIS_REPLY_ERROR || holder.empty() || holder == id_)
            return done({Placement::here, {}});
          done({Placement::taken, {}});
        });
    if (!sent) done({Placement::here, {}});
  });
}

void ClusterDirectory::locate_join(std::string partition, std::string room,
                                   std::function<void(Placement)> done) {
  net::post(ioc_, [this, partition = std::move(partition), room = std::move(room),
                   done = std::move(done)] {
    if (!redis_ || !redis_->up()) return done({Placement::here, {}});
    commands_++;
    const bool sent = redis_->command(
        {"EVAL", kLookupScript, "1", claim_key(partition, room), std::string(kNodeKey)},
        [this, done](redisReply* r) {
          // Nil means that no live node holds the name, and the answer is still here.
          // Placement::here therefore does not promise that the room exists.
          if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2)
            return done({Placement::here, {}});
          if (reply_text(r->element[0]) == id_) return done({Placement::here, {}});
          redirects_++;
          done({Placement::elsewhere, reply_text(r->element[1])});
        });
    if (!sent) done({Placement::here, {}});
  });
}

void ClusterDirectory::release(std::string partition, std::string room) {
  net::post(ioc_, [this, partition = std::move(partition), room = std::move(room)] {
    run_release(partition, room);
  });
}

void ClusterDirectory::run_release(const std::string& partition, const std::string& room) {
  if (stopping_) return;
  {
    std::lock_guard lock(mu_);
    unlisted_.erase({partition, room});
  }
  if (!redis_ || !redis_->up()) {
    // Kept for on_up(), since the claim would otherwise go on naming this node for a room that is
    // gone.
    pending_release_.push_back({partition, room});
    return;
  }
  commands_++;
  redis_->command({"EVAL", kReleaseScript, "1", claim_key(partition, room), id_}, {});
}

std::string ClusterDirectory::stats_text() {
  size_t nodes = 0;
  bool partial = false;
  {
    std::lock_guard lock(mu_);
    nodes = remote_->nodes.size();
    partial = partial_logged_;
  }
  return "cluster_nodes " + std::to_string(nodes) + "\ncluster_lobby_partial " +
         (partial ? "1" : "0") + "\ncluster_heartbeats " + std::to_string(heartbeats_.load()) +
         "\ncluster_claims " + std::to_string(claims_.load()) + "\ncluster_redirects " +
         std::to_string(redirects_.load()) + "\ncluster_redis_commands " +
         std::to_string(commands_.load()) + "\n";
}

// --- RoomDirectory ---

void ClusterDirectory::player_arrived(std::string_view partition) {
  local_.player_arrived(partition);
}

void ClusterDirectory::player_left(std::string_view partition) {
  local_.player_left(partition);
}

bool ClusterDirectory::add_room(std::string_view partition, ListedRoom room) {
  return local_.add_room(partition, std::move(room));
}

void ClusterDirectory::set_players(std::string_view partition, std::string_view room,
                                   int32_t players) {
  local_.set_players(partition, room, players);
}

void ClusterDirectory::remove_room(std::string_view partition, std::string_view room) {
  // Removed locally before the release is posted. In the other order, reclaim_all() could run in
  // between and claim the name again for a room about to vanish.
  local_.remove_room(partition, room);
  release(std::string(partition), std::string(room));
}

std::optional<platform::net::ShardId> ClusterDirectory::find_room(std::string_view partition,
                                                                  std::string_view room) {
  return local_.find_room(partition, room);
}

// Changes with this node's partition and with any other node's lobby.
uint64_t ClusterDirectory::version(std::string_view partition) {
  std::lock_guard lock(mu_);
  // The local version sits above 24 bits of the generation: version 3 and generation 5 give 3 *
  // 16777216 + 5 = 50331653. room_list() must use the same formula, so that callers can compare
  // the two results.
  return local_.version(partition) * (uint64_t{1} << 24) + (remote_gen_ & 0xffffff);
}

std::shared_ptr<const Outbound> ClusterDirectory::room_list(std::string_view partition,
                                                            uint64_t* version) {
  std::lock_guard lock(mu_);
  // Taken before the list is built: a room that changes during the build leaves the cache entry
  // with an older version, and the next call builds it again.
  const uint64_t v = local_.version(partition) * (uint64_t{1} << 24) + (remote_gen_ & 0xffffff);
  *version = v;
  auto it = cache_.find(partition);
  if (it != cache_.end() && it->second.list && it->second.version == v) return it->second.list;
  // Partitions come and go with game versions: the cache stays small.
  if (cache_.size() > 256) cache_.clear();
  auto rp = remote_->parts.find(partition);
  std::shared_ptr<const Outbound> list;
  // No other node has rooms in this partition, so the local directory's own list serves without a
  // merge.
  if (rp == remote_->parts.end()) {
    uint64_t ignored = 0;
    list = local_.room_list(partition, &ignored);
  } else {
    // This node's rooms first, then the others' joinable ones, then the rest.
    local_.visit(partition, [&](const std::string&, int32_t players,
                                const std::vector<const ListedRoom*>& rooms) {
      std::vector<const ListedRoom*> all = rooms;
      // These pointers lead into remote_, which mu_ keeps in place until the list is encoded.
      for (auto& r : rp->second.listed) all.push_back(&r);
      RoomList l = platform::net::make_room_list(players + rp->second.players, all, limits_);
      // Replaces the count with the total: 40 rooms here and 30 elsewhere give 70, however few the
      // limits let into the list.
      l.room_count = static_cast<int32_t>(rooms.size()) + rp->second.rooms;
      auto o = std::make_shared<Outbound>();
      platform::net::encode(platform::net::ServerMessage{std::move(l)}, o->bytes);
      list = std::move(o);
    });
  }
  cache_[std::string(partition)] = {v, list};
  return list;
}

int32_t ClusterDirectory::players_of(std::string_view partition) {
  std::lock_guard lock(mu_);
  auto rp = remote_->parts.find(partition);
  // The local part is current, while the remote part is as old as the last mirror.
  return local_.players_of(partition) + (rp == remote_->parts.end() ? 0 : rp->second.players);
}

int32_t ClusterDirectory::rooms_of(std::string_view partition) {
  std::lock_guard lock(mu_);
  auto rp = remote_->parts.find(partition);
  return local_.rooms_of(partition) + (rp == remote_->parts.end() ? 0 : rp->second.rooms);
}

size_t ClusterDirectory::partitions() {
  // Counts this node's partitions only; those that exist solely on other nodes are not included.
  return local_.partitions();
}

}  // namespace rooms
