/*
 * Keeps, for every partition, a player count and the rooms in creation order, and answers look-ups
 * and lobby lists from them. Each change stamps its partition with a fresh number from one
 * counter, and room_list compares that stamp with the cached list's to decide whether to encode
 * again. Partitions appear with their first player or room and go once they have neither. Public
 * calls take the mutex themselves; the private helpers expect it held.
 */
#include "platform/net/room_directory.h"

#include <algorithm>

#include "platform/net/codec.h"
#include "platform/net/room_logic.h"

namespace platform::net {

namespace {

// A room list entry costs about this much encoded (rounded up).
size_t listed_bytes(const ListedRoom& r) {
  // A 6-byte name with one listed text, key of 3 bytes and value of 4, counts as 20 + 6 + 5 + 3 +
  // 4 + 5 = 43.
  size_t n = 20 + r.name.size();
  for (auto& [k, v] : r.listed) {
    const auto* s = std::get_if<std::string>(&v);
    n += 5 + k.size() + (s ? s->size() + 5 : 5);
  }
  return n;
}

}  // namespace

std::string partition_key(std::string_view app, std::string_view version) {
  std::string k(app);
  // The separator keeps "ab" + "c" apart from "a" + "bc".
  k.push_back('\0');
  k.append(version);
  return k;
}

RoomList make_room_list(int32_t players, const std::vector<const ListedRoom*>& rooms,
                        const ListLimits& limits) {
  RoomList l;
  l.player_count = players;
  // Counts hidden rooms and those cut by the limits too, so it can exceed the entries listed.
  l.room_count = static_cast<int32_t>(rooms.size());
  size_t bytes = 16;  // the message's own header and counts
  // Two passes over the creation order: the joinable rooms, then the rest.
  for (int pass = 0; pass < 2; pass++) {
    for (const ListedRoom* r : rooms) {
      if (!r->visible) continue;
      const bool joinable = r->open && r->players < r->max_players;
      // An open room with 3 of 4 seats taken goes in on pass 0; at 4 of 4, or closed, it waits for
      // pass 1.
      if (joinable != (pass == 0)) continue;
      const size_t b = listed_bytes(*r);
      // The first room that does not fit ends the whole list, even if a smaller one follows.
      if (l.rooms.size() >= limits.max_rooms || bytes + b > limits.max_bytes) return l;
      bytes += b;
      l.rooms.push_back({r->name, r->players, r->max_players, r->listed});
    }
  }
  return l;
}

// by_name and rooms must change together: look-ups take a seq from by_name and index rooms with it
// unchecked.
struct LocalRoomDirectory::Partition {
  int32_t players = 0;
  uint64_t seq = 0;                                   // the next room's
  std::map<uint64_t, ListedRoom> rooms;               // creation order
  std::unordered_map<std::string, uint64_t> by_name;  // name -> seq
  uint64_t version = 0;                               // of the counts and rooms
  uint64_t list_version = 0;                          // what `list` shows
  std::shared_ptr<const Outbound> list;
};

LocalRoomDirectory::LocalRoomDirectory(ListLimits limits) : limits_(limits) {}

// Defined here because destroying the map's unique_ptrs needs the complete Partition.
LocalRoomDirectory::~LocalRoomDirectory() = default;

LocalRoomDirectory::Partition* LocalRoomDirectory::find(std::string_view partition) {
  auto it = partitions_.find(partition);
  return it == partitions_.end() ? nullptr : it->second.get();
}

// May destroy the Partition, so callers do this last and touch no pointer to it afterwards. A
// remaining room keeps a partition that has no players.
void LocalRoomDirectory::forget_if_empty(std::string_view partition) {
  auto it = partitions_.find(partition);
  if (it != partitions_.end() && it->second->players <= 0 && it->second->rooms.empty())
    partitions_.erase(it);
}

void LocalRoomDirectory::player_arrived(std::string_view partition) {
  std::lock_guard lock(mu_);
  auto it = partitions_.find(partition);
  if (it == partitions_.end())
    it = partitions_.emplace(std::string(partition), std::make_unique<Partition>()).first;
  it->second->players++;
  // The counter is shared by all partitions, so one that is forgotten and made again never repeats
  // a version a lobby has already seen.
  it->second->version = next_version_++;
}

void LocalRoomDirectory::player_left(std::string_view partition) {
  std::lock_guard lock(mu_);
  Partition* p = find(partition);
  if (!p) return;
  p->players--;
  p->version = next_version_++;
  forget_if_empty(partition);
}

bool LocalRoomDirectory::add_room(std::string_view partition, ListedRoom room) {
  std::lock_guard lock(mu_);
  auto it = partitions_.find(partition);
  if (it == partitions_.end())
    it = partitions_.emplace(std::string(partition), std::make_unique<Partition>()).first;
  Partition& p = *it->second;
  // A partition made just above has no names, so a refusal leaves no empty one behind.
  if (p.by_name.count(room.name)) return false;
  const uint64_t seq = p.seq++;
  // Must precede the move below, which gives the name away.
  p.by_name.emplace(room.name, seq);
  p.rooms.emplace(seq, std::move(room));
  p.version = next_version_++;
  return true;
}

void LocalRoomDirectory::set_players(std::string_view partition, std::string_view room,
                                     int32_t players) {
  std::lock_guard lock(mu_);
  Partition* p = find(partition);
  if (!p) return;
  auto it = p->by_name.find(std::string(room));
  if (it == p->by_name.end()) return;
  p->rooms[it->second].players = players;
  p->version = next_version_++;
}

void LocalRoomDirectory::remove_room(std::string_view partition, std::string_view room) {
  std::lock_guard lock(mu_);
  Partition* p = find(partition);
  if (!p) return;
  auto it = p->by_name.find(std::string(room));
  if (it == p->by_name.end()) return;
  // Erased first, while the iterator still holds the seq.
  p->rooms.erase(it->second);
  p->by_name.erase(it);
  p->version = next_version_++;
  forget_if_empty(partition);
}

std::optional<ShardId> LocalRoomDirectory::find_room(std::string_view partition,
                                                     std::string_view room) {
  std::lock_guard lock(mu_);
  Partition* p = find(partition);
  if (!p) return std::nullopt;
  auto it = p->by_name.find(std::string(room));
  if (it == p->by_name.end()) return std::nullopt;
  return p->rooms[it->second].shard;
}

uint64_t LocalRoomDirectory::version(std::string_view partition) {
  std::lock_guard lock(mu_);
  Partition* p = find(partition);
  // Real versions start at 1, so 0 can stand for an unknown partition.
  return p ? p->version : 0;
}

std::shared_ptr<const Outbound> LocalRoomDirectory::room_list(std::string_view partition,
                                                              uint64_t* version) {
  std::lock_guard lock(mu_);
  Partition* p = find(partition);
  if (!p) {
    *version = 0;
    // An unknown partition still gets a valid, empty list.
    auto o = std::make_shared<Outbound>();
    encode(ServerMessage{RoomList{}}, o->bytes);
    return o;
  }
  if (!p->list || p->list_version != p->version) {
    std::vector<const ListedRoom*> rooms;
    rooms.reserve(p->rooms.size());
    for (auto& [seq, r] : p->rooms) rooms.push_back(&r);
    // A new buffer for each rebuild: deliveries may still share the old one.
    auto o = std::make_shared<Outbound>();
    encode(ServerMessage{make_room_list(p->players, rooms, limits_)}, o->bytes);
    p->list = std::move(o);
    p->list_version = p->version;
  }
  *version = p->list_version;
  return p->list;
}

int32_t LocalRoomDirectory::players_of(std::string_view partition) {
  std::lock_guard lock(mu_);
  Partition* p = find(partition);
  return p ? p->players : 0;
}

int32_t LocalRoomDirectory::rooms_of(std::string_view partition) {
  std::lock_guard lock(mu_);
  Partition* p = find(partition);
  return p ? static_cast<int32_t>(p->rooms.size()) : 0;
}

// The mutex is not recursive, so fn must not call back into the directory. The room pointers and
// the vector hold only during the call; copy what must outlive it.
void LocalRoomDirectory::visit(const Visitor& fn) {
  std::lock_guard lock(mu_);
  std::vector<const ListedRoom*> rooms;
  for (auto& [key, p] : partitions_) {
    rooms.clear();
    for (auto& [seq, r] : p->rooms) rooms.push_back(&r);
    fn(key, p->players, rooms);
  }
}

// An unknown partition is still reported, with 0 players and no rooms.
void LocalRoomDirectory::visit(std::string_view partition, const Visitor& fn) {
  std::lock_guard lock(mu_);
  Partition* p = find(partition);
  std::vector<const ListedRoom*> rooms;
  if (p)
    for (auto& [seq, r] : p->rooms) rooms.push_back(&r);
  fn(std::string(partition), p ? p->players : 0, rooms);
}

size_t LocalRoomDirectory::partitions() {
  std::lock_guard lock(mu_);
  return partitions_.size();
}

}  // namespace platform::net
