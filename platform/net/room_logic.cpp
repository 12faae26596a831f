#include "platform/net/room_logic.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "platform/net/codec.h"

namespace platform::net {

namespace {

// What a delivery to a member needs; the names are kept apart, so that a
// broadcast walks 24 bytes a member (a table of 8 in three cache lines).
struct Member {
  ConnId conn = 0;
  void* tag = nullptr;  // the host's, for deliveries
  PlayerNumber number = 0;
};

// What the checks of creations, calls and streams read of an object.
struct ObjectKey {
  ViewId view = 0;
  PlayerNumber owner = 0;
};

struct Object {
  ViewId view = 0;
  PlayerNumber owner = 0;
  std::string template_name;
  float x = 0, y = 0, z = 0;
};

// Rooms and lobbies are separate per app id and game version: this shard's
// part of one (its counts and list are the directory's).
struct Room;
struct Partition {
  std::string key;  // in RoomLogic's map and the directory
  std::map<std::string, std::unique_ptr<Room>, std::less<>> rooms;  // the rooms on this shard
  std::map<ConnId, uint64_t> lobby;  // members here -> version of the last list each got
  size_t conns = 0;                  // connections here that said Hello with it
};

// What a room keeps costs about this much (the encoded size, rounded up).
size_t kept_bytes(const Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? s->size() + 5 : 5;
}
size_t kept_bytes(const Values& vs) {
  size_t n = 8;
  for (auto& v : vs) n += kept_bytes(v);
  return n;
}
size_t kept_bytes(const Object& o) {
  return 32 + o.template_name.size();
}

// A late joiner's stream values go in messages of about this size at most.
constexpr size_t kCatchUpChunk = 16 * 1024;

// What a call or a stream write reads comes first: two cache lines.
struct alignas(64) Room {
  std::vector<Member> members;         // join order
  std::vector<ObjectKey> object_keys;  // the objects' views and owners, in creation order
  size_t state_bytes = 0;              // kept_bytes of objects and streams, at most max_room_state
  PlayerNumber master = 0;
  PlayerNumber next_number = 1;
  std::vector<StreamEntry> streams;  // the last values of each view, sorted by view
  Partition* partition = nullptr;
  std::vector<std::string> names;  // the members' names, in join order
  std::vector<Object> objects;     // creation order: the cache replayed to joiners
  RoomSettings settings;
  std::optional<std::string> scene;

  void add_member(Member m, std::string name) {
    members.push_back(m);
    names.push_back(std::move(name));
  }
  void remove_member(ConnId conn) {
    for (size_t i = 0; i < members.size(); i++)
      if (members[i].conn == conn) {
        members.erase(members.begin() + static_cast<ptrdiff_t>(i));
        names.erase(names.begin() + static_cast<ptrdiff_t>(i));
        return;
      }
  }
  // Linear in the members; at most max_room_players.
  const Member* member(PlayerNumber n) const {
    for (auto& m : members)
      if (m.number == n) return &m;
    return nullptr;
  }
  bool has_member(PlayerNumber n) const { return member(n) != nullptr; }
  std::string* name_of(PlayerNumber n) {
    for (size_t i = 0; i < members.size(); i++)
      if (members[i].number == n) return &names[i];
    return nullptr;
  }

  void add_object(Object o) {
    object_keys.push_back({o.view, o.owner});
    objects.push_back(std::move(o));
  }
  // Linear in the objects, but over 8 bytes each.
  const ObjectKey* find_object(ViewId v) const {
    for (auto& k : object_keys)
      if (k.view == v) return &k;
    return nullptr;
  }
  bool has_object(ViewId v) const { return find_object(v) != nullptr; }
  void forget_object(size_t i) {
    forget_stream(objects[i].view);
    state_bytes -= kept_bytes(objects[i]);
    objects.erase(objects.begin() + static_cast<ptrdiff_t>(i));
    object_keys.erase(object_keys.begin() + static_cast<ptrdiff_t>(i));
  }

  // Where view's stream is or would go.
  std::vector<StreamEntry>::iterator stream_at(ViewId v) {
    return std::lower_bound(streams.begin(), streams.end(), v,
                            [](const StreamEntry& e, ViewId view) { return e.view < view; });
  }
  void forget_stream(ViewId v) {
    auto it = stream_at(v);
    if (it == streams.end() || it->view != v) return;
    state_bytes -= kept_bytes(it->values);
    streams.erase(it);
  }
  bool full() const { return settings.max_players != 0 && members.size() >= settings.max_players; }
};

// What the rules know of a connection; moves with it between shards (outside
// a room: room and number are empty then). What every message reads comes
// first, so that it shares a cache line.
struct Conn {
  Room* room = nullptr;
  PlayerNumber number = 0;
  bool hello = false;
  bool in_lobby = false;
  bool placed = false;             // moved here to create a room: create it here
  int hops = 0;                    // moves for the request under way
  void* tag = nullptr;             // the host's, for deliveries (set again by each shard)
  Partition* partition = nullptr;  // this shard's part of it
  std::string key;                 // its partition's
  std::string label;               // app id and version, for the log
  std::string name;
};

// This shard's connections by id: open addressing with linear probing over a
// power-of-two table, at most half full, that holds the connections
// themselves. A message's look-up so reads one cache line where a node-based
// map reads a bucket, the node before and the node. A connection moves when
// the table grows or one before it is erased: hold no reference across those.
class ConnTable {
 public:
  Conn* find(ConnId id) {
    const size_t i = slot_of(id);
    return i == kNone ? nullptr : &slots_[i].conn;
  }
  const Conn* find(ConnId id) const {
    const size_t i = slot_of(id);
    return i == kNone ? nullptr : &slots_[i].conn;
  }
  // The connection of id, made empty if new; true when it was made.
  std::pair<Conn*, bool> try_emplace(ConnId id) {
    if (Conn* c = find(id)) return {c, false};
    if ((size_ + 1) * 2 > slots_.size()) grow();
    Slot& s = slots_[free_slot(id)];
    s.id = id;
    s.used = true;
    size_++;
    return {&s.conn, true};
  }
  void insert_or_assign(ConnId id, Conn c) { *try_emplace(id).first = std::move(c); }
  void erase(ConnId id) {
    size_t i = slot_of(id);
    if (i == kNone) return;
    size_--;
    // Backward shift: later slots of the probe run move up into the hole,
    // unless their own home lies cyclically after it.
    for (size_t j = next(i); slots_[j].used; j = next(j)) {
      const size_t h = home(slots_[j].id);
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      slots_[i] = std::move(slots_[j]);
      i = j;
    }
    slots_[i] = {};
  }
  size_t size() const { return size_; }

 private:
  struct Slot {
    ConnId id = 0;
    bool used = false;
    Conn conn;  // default while free
  };
  static constexpr size_t kNone = ~size_t{0};
  size_t slot_of(ConnId id) const {
    if (slots_.empty()) return kNone;
    for (size_t i = home(id);; i = next(i)) {
      if (!slots_[i].used) return kNone;
      if (slots_[i].id == id) return i;
    }
  }
  size_t home(ConnId id) const {
    return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
  size_t free_slot(ConnId id) const {
    size_t i = home(id);
    while (slots_[i].used) i = next(i);
    return i;
  }
  void grow() {
    std::vector<Slot> old(std::max<size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
    for (Slot& s : old)
      if (s.used) slots_[free_slot(s.id)] = std::move(s);
  }

  std::vector<Slot> slots_;  // empty until the first connection
  unsigned shift_ = 64;      // 64 - log2(slots_.size())
  size_t size_ = 0;
};

// A join that follows its room from shard to shard gives up after this many
// moves (a room made and removed again and again under its feet).
constexpr int kMaxHops = 3;

// A property's text must be plain; a call's or a stream's only well-formed.
bool value_fits(const Value& v, size_t max_text) {
  const auto* s = std::get_if<std::string>(&v);
  return !s || s->size() <= max_text;
}
bool values_fit(const Values& vs, size_t max_text) {
  for (auto& v : vs)
    if (!value_fits(v, max_text)) return false;
  return true;
}
bool values_utf8(const Values& vs) {
  for (auto& v : vs)
    if (const auto* s = std::get_if<std::string>(&v); s && !valid_utf8(*s)) return false;
  return true;
}

}  // namespace

struct RoomLogic::Impl {
  RoomLimits limits;
  std::function<void(std::string_view)> log_fn;
  std::unique_ptr<RoomDirectory> own_directory;  // when alone
  std::unique_ptr<ShardLoads> own_loads;
  RoomDirectory* dir = nullptr;
  ShardLoads* loads = nullptr;
  ShardId self = 0;
  ConnTable conns;
  std::map<std::string, Partition, std::less<>> partitions;
  std::vector<Delivery> out;
  std::optional<Transfer> moved;  // set by a handler that hands the connection over
  std::vector<const StreamEntry*> stream_scratch;  // the entries a stream write passes on

  void log(std::string_view line) {
    if (log_fn) log_fn(line);
  }

  static std::shared_ptr<const Outbound> make(const ServerMessage& msg) {
    auto o = std::make_shared<Outbound>();
    encode(msg, o->bytes);
    return o;
  }
  void* tag_of(ConnId id) const {
    const Conn* c = conns.find(id);
    return c ? c->tag : nullptr;
  }
  // Built in place: a broadcast makes no temporary to move in.
  void push(ConnId to, void* tag, std::shared_ptr<const Outbound>&& o) {
    Delivery& d = out.emplace_back();
    d.to = to;
    d.out = std::move(o);
    d.tag = tag;
  }
  void push(ConnId to, void* tag, const std::shared_ptr<const Outbound>& o) {
    Delivery& d = out.emplace_back();
    d.to = to;
    d.out = o;
    d.tag = tag;
  }
  void send(ConnId to, const ServerMessage& msg) { push(to, tag_of(to), make(msg)); }
  // To every member of the room but `except` (0: all), encoded once.
  void broadcast(Room& room, const ServerMessage& msg, ConnId except = 0) {
    std::shared_ptr<const Outbound> o;
    for (auto& m : room.members) {
      if (m.conn == except) continue;
      if (!o) o = make(msg);
      push(m.conn, m.tag, o);
    }
  }
  void broadcast(Room& room, const std::shared_ptr<const Outbound>& o, ConnId except) {
    for (auto& m : room.members)
      if (m.conn != except) push(m.conn, m.tag, o);
  }

  // Logged with what was asked ("create 'T'", "stream of object 3") and answered.
  void refuse(ConnId id, RefusedRequest req, RefusalCode code, std::string_view what) {
    log("connection " + std::to_string(id) + ": " + std::string(what) +
        " refused: " + refusal_text(code));
    send(id, Refused{req, static_cast<int32_t>(code), refusal_text(code)});
  }
  void refuse_create(ConnId id, RefusalCode code, std::string_view name) {
    refuse(id, RefusedRequest::create, code, "create '" + std::string(name) + "'");
  }
  void refuse_join(ConnId id, RefusalCode code, std::string_view name) {
    refuse(id, RefusedRequest::join, code, "join '" + std::string(name) + "'");
  }

  // Why an object's creation is refused, if it is.
  std::optional<RefusalCode> creation_fault(const Room& r, const Conn& c, const Object& o) const {
    if (view_creator(o.view) != c.number || o.view % kViewIdsPerPlayer == 0)
      return RefusalCode::not_permitted;
    if (o.template_name.empty() || r.has_object(o.view)) return RefusalCode::bad_request;
    if (!plain_text(o.template_name)) return RefusalCode::bad_text;
    if (o.template_name.size() > limits.max_template ||
        r.objects.size() >= limits.max_objects_per_room ||
        r.state_bytes + kept_bytes(o) > limits.max_room_state)
      return RefusalCode::over_limit;
    return std::nullopt;
  }
  // Why a call unit is dropped, if it is.
  std::optional<RefusalCode> unit_fault(const Room& r, const Rpc& m) const {
    if (m.calls.empty()) return RefusalCode::bad_request;
    if (m.calls.size() > limits.max_calls_per_unit) return RefusalCode::over_limit;
    for (auto& call : m.calls) {
      if ((!is_scene_view(call.view) && !r.has_object(call.view)) || call.method.empty())
        return RefusalCode::bad_request;
      if (call.method.size() > limits.max_method || call.args.size() > limits.max_values ||
          !values_fit(call.args, limits.max_value_text))
        return RefusalCode::over_limit;
      if (!plain_text(call.method) || !values_utf8(call.args)) return RefusalCode::bad_text;
    }
    if (m.mode == RpcMode::to_player && !r.has_member(m.target)) return RefusalCode::bad_request;
    return std::nullopt;
  }
  // Why a stream entry is dropped, if it is; old_bytes: what the room keeps of it now.
  std::optional<RefusalCode> stream_fault(const Room& r, const Conn& c, const StreamEntry& e,
                                          size_t old_bytes) const {
    const ObjectKey* o = r.find_object(e.view);
    const bool owned = o ? o->owner == c.number : (is_scene_view(e.view) && r.master == c.number);
    if (!owned) return RefusalCode::not_permitted;
    if (e.values.size() > limits.max_values || !values_fit(e.values, limits.max_value_text) ||
        r.state_bytes - old_bytes + kept_bytes(e.values) > limits.max_room_state)
      return RefusalCode::over_limit;
    if (!values_utf8(e.values)) return RefusalCode::bad_text;
    return std::nullopt;
  }

  void kick(ConnId id, std::string_view reason) {
    if (!conns.find(id)) return;
    log("connection " + std::to_string(id) + " closed: " + std::string(reason));
    send(id, Closing{std::string(reason)});
    out.push_back({id, nullptr, true, std::string(reason), tag_of(id)});
    drop(id);
  }

  void drop(ConnId id) {
    Conn* c = conns.find(id);
    if (!c) return;
    leave(id, *c);
    if (c->hello) dir->player_left(c->key);
    release(id, *c);
    conns.erase(id);
    loads->add(self, -1);
  }

  // This shard's part of a partition, made on first use.
  Partition& partition_here(const std::string& key) {
    auto [it, fresh] = partitions.try_emplace(key);
    if (fresh) it->second.key = key;
    it->second.conns++;
    return it->second;
  }
  // The connection no longer counts here; a part with no connection (and so
  // no room) left is forgotten.
  void release(ConnId id, Conn& c) {
    Partition* p = c.partition;
    if (!p) return;
    c.partition = nullptr;
    p->lobby.erase(id);
    if (--p->conns == 0 && p->rooms.empty()) partitions.erase(p->key);
  }

  // Hands the connection to another shard; the message under way is handled there.
  void transfer(ConnId id, Conn& c, ShardId to, bool placed) {
    auto state = std::make_shared<Conn>(c);
    state->partition = nullptr;
    state->placed = placed;
    state->hops = c.hops + 1;
    release(id, c);
    conns.erase(id);
    loads->add(self, -1);
    loads->add(to, 1);
    moved = Transfer{id, to, std::move(state)};
  }

  // Takes the connection out of its room, in the room's order: the leaver's
  // objects go, then the player, then (if it was the master) the new master.
  void leave(ConnId id, Conn& c) {
    Room* room = c.room;
    if (!room) return;
    const PlayerNumber n = c.number;
    c.room = nullptr;
    c.number = 0;
    log("connection " + std::to_string(id) + " left room '" + room->settings.name + "' as player " +
        std::to_string(n));
    room->remove_member(id);
    for (size_t i = 0; i < room->objects.size();) {
      if (room->object_keys[i].owner == n) {
        const ViewId v = room->object_keys[i].view;
        room->forget_object(i);
        broadcast(*room, Destroyed{v});
      } else {
        ++i;
      }
    }
    broadcast(*room, PlayerLeft{n});
    Partition* p = room->partition;
    if (room->members.empty()) {
      const std::string name = room->settings.name;
      log("room '" + name + "' closed (empty)");
      dir->remove_room(p->key, name);
      p->rooms.erase(name);
      return;
    }
    dir->set_players(p->key, room->settings.name, static_cast<int32_t>(room->members.size()));
    if (room->master == n) {
      room->master = room->members.front().number;
      for (auto& m : room->members) room->master = std::min(room->master, m.number);
      log("room '" + room->settings.name + "': player " + std::to_string(room->master) +
          " is the master client now");
      broadcast(*room, MasterChanged{room->master});
    }
  }

  bool props_ok(const Properties& props) const {
    if (props.size() > limits.max_props) return false;
    for (auto& [k, v] : props)
      if (k.empty() || k.size() > limits.max_prop_name || !value_fits(v, limits.max_prop_text))
        return false;
    return true;
  }
  // Names, property names and property texts: plain text.
  static bool props_plain(const CreateRoom& m) {
    if (!plain_text(m.name)) return false;
    for (auto& [k, v] : m.props) {
      const auto* s = std::get_if<std::string>(&v);
      if (!plain_text(k) || (s && !plain_text(*s))) return false;
    }
    for (auto& k : m.lobby_props)
      if (!plain_text(k)) return false;
    return true;
  }

  void send_joined(ConnId id, Conn& c, bool created) {
    Room& r = *c.room;
    Joined j;
    j.created = created;
    static_cast<RoomSettings&>(j) = r.settings;
    j.self = c.number;
    for (size_t i = 0; i < r.members.size(); i++)
      j.players.push_back({r.members[i].number, r.names[i]});
    j.master = r.master;
    j.scene = r.scene;
    send(id, std::move(j));
    for (auto& o : r.objects)
      send(id, Instantiated{o.view, o.owner, o.template_name, o.x, o.y, o.z});
    // The last stream values, in messages of bounded size.
    StreamEvent s;
    size_t bytes = 0;
    for (auto& e : r.streams) {
      const size_t b = kept_bytes(e.values);
      if (!s.entries.empty() && bytes + b > kCatchUpChunk) {
        send(id, std::exchange(s, {}));
        bytes = 0;
      }
      s.entries.push_back(e);
      bytes += b;
    }
    if (!s.entries.empty()) send(id, std::move(s));
  }

  // Returns the member's player number.
  PlayerNumber enter(ConnId id, Conn& c, Room& r) {
    c.room = &r;
    c.number = r.next_number++;
    c.in_lobby = false;
    c.hops = 0;
    c.partition->lobby.erase(id);
    r.add_member({id, c.tag, c.number}, c.name);
    dir->set_players(c.key, r.settings.name, static_cast<int32_t>(r.members.size()));
    return c.number;
  }

  void on(ConnId id, Conn& c, const Hello& m) {
    if (c.hello) return kick(id, "second Hello");
    if (m.app_id.size() > limits.max_app_id || m.game_version.size() > limits.max_version)
      return kick(id, "app id or game version too long");
    if (m.player_name.size() > limits.max_player_name) return kick(id, "player name too long");
    if (!plain_text(m.app_id) || !plain_text(m.game_version))
      return kick(id, "app id or game version not plain UTF-8 text");
    if (!plain_text(m.player_name)) return kick(id, "player name not plain UTF-8 text");
    c.hello = true;
    c.key = partition_key(m.app_id, m.game_version);
    c.partition = &partition_here(c.key);
    dir->player_arrived(c.key);
    c.label = m.app_id + " " + m.game_version;
    c.name = m.player_name;
    log("connection " + std::to_string(id) + " hello: " + c.label);
    send(id, Welcome{});
  }
  void on(ConnId id, Conn& c, const JoinLobby&) {
    if (c.room) return log("connection " + std::to_string(id) + ": lobby join ignored in a room");
    c.in_lobby = true;
    uint64_t version = 0;
    auto list = dir->room_list(c.key, &version);
    c.partition->lobby[id] = version;
    send(id, LobbyJoined{});
    push(id, c.tag, std::move(list));
  }
  void on(ConnId id, Conn& c, const SetName& m) {
    if (m.name.size() > limits.max_player_name) return kick(id, "player name too long");
    if (!plain_text(m.name)) return kick(id, "player name not plain UTF-8 text");
    c.name = m.name;
    if (!c.room) return;
    if (std::string* name = c.room->name_of(c.number)) *name = m.name;
    broadcast(*c.room, PlayerRenamed{{c.number, m.name}}, id);
  }
  void on(ConnId id, Conn& c, const CreateRoom& m) {
    if (c.room) return refuse_create(id, RefusalCode::already_in_room, m.name);
    if (m.name.empty() || m.name.size() > limits.max_room_name || !props_ok(m.props) ||
        m.lobby_props.size() > limits.max_props)
      return refuse_create(id, RefusalCode::bad_request, m.name);
    if (!props_plain(m)) return refuse_create(id, RefusalCode::bad_text, m.name);
    if (dir->find_room(c.key, m.name)) return refuse_create(id, RefusalCode::name_taken, m.name);
    // A new room goes to the least loaded shard, its creator with it.
    const bool placed = std::exchange(c.placed, false);
    if (!placed) {
      const ShardId to = loads->least_loaded(self);
      if (to != self) return transfer(id, c, to, true);
    }
    RoomSettings settings = m;
    if (m.max_players == 0 || m.max_players > limits.max_room_players)
      settings.max_players = limits.max_room_players;
    ListedRoom listed{settings.name,    self,         0, settings.max_players, {},
                      settings.visible, settings.open};
    for (auto& k : settings.lobby_props)
      if (auto it = settings.props.find(k); it != settings.props.end())
        listed.listed.emplace(k, it->second);
    // The directory decides between creations of one name on two shards.
    if (!dir->add_room(c.key, std::move(listed)))
      return refuse_create(id, RefusalCode::name_taken, m.name);
    auto room = std::make_unique<Room>();
    room->partition = c.partition;
    room->settings = std::move(settings);
    Room& r = *room;
    c.partition->rooms.emplace(m.name, std::move(room));
    r.master = enter(id, c, r);
    log("room '" + r.settings.name + "' created by connection " + std::to_string(id) + on_shard());
    send_joined(id, c, true);
  }
  void on(ConnId id, Conn& c, const JoinRoom& m) {
    if (c.room) return refuse_join(id, RefusalCode::already_in_room, m.name);
    if (!plain_text(m.name)) return refuse_join(id, RefusalCode::bad_text, m.name);
    auto it = c.partition->rooms.find(m.name);
    if (it == c.partition->rooms.end()) {
      // Elsewhere, perhaps: follow it there.
      const auto where = dir->find_room(c.key, m.name);
      if (!where || *where == self || c.hops >= kMaxHops) {
        c.hops = 0;
        return refuse_join(id, RefusalCode::no_such_room, m.name);
      }
      return transfer(id, c, *where, false);
    }
    Room& r = *it->second;
    c.hops = 0;
    if (!r.settings.open) return refuse_join(id, RefusalCode::closed, m.name);
    if (r.full()) return refuse_join(id, RefusalCode::room_full, m.name);
    const PlayerNumber number = enter(id, c, r);
    broadcast(r, PlayerJoined{{number, c.name}}, id);
    log("connection " + std::to_string(id) + " joined room '" + r.settings.name + "' as player " +
        std::to_string(number) + on_shard());
    send_joined(id, c, false);
  }
  // " on shard N" when the host has several.
  std::string on_shard() const {
    return loads->size() > 1 ? " on shard " + std::to_string(self) : std::string();
  }
  // The host routes a forwarded request; nothing to do here.
  void on(ConnId, Conn&, const Forwarded&) {}
  void on(ConnId id, Conn& c, const LeaveRoom&) {
    if (!c.room) return log("connection " + std::to_string(id) + ": leave ignored outside a room");
    leave(id, c);
    send(id, LeftRoom{});
  }
  void on(ConnId id, Conn& c, const Instantiate& m) {
    Room& r = *c.room;
    Object o{m.view, c.number, m.template_name, m.x, m.y, m.z};
    if (auto fault = creation_fault(r, c, o))
      return refuse(id, RefusedRequest::instantiate, *fault,
                    "creation of object " + std::to_string(m.view));
    r.state_bytes += kept_bytes(o);
    r.add_object(std::move(o));
    broadcast(r, Instantiated{m.view, c.number, m.template_name, m.x, m.y, m.z}, id);
  }
  void on(ConnId id, Conn& c, const Destroy& m) {
    Room& r = *c.room;
    const ObjectKey* o = r.find_object(m.view);
    if (!o || o->owner != c.number)
      return refuse(id, RefusedRequest::destroy,
                    o ? RefusalCode::not_permitted : RefusalCode::bad_request,
                    "destruction of object " + std::to_string(m.view));
    r.forget_object(static_cast<size_t>(o - r.object_keys.data()));
    broadcast(r, Destroyed{m.view}, id);
  }
  void on(ConnId id, Conn& c, const Rpc& m) {
    Room& r = *c.room;
    if (auto fault = unit_fault(r, m))
      return refuse(id, RefusedRequest::rpc, *fault,
                    "call unit of " + std::to_string(m.calls.size()) + " calls");
    // Encoded straight from the calls as they came: the hot path copies nothing.
    auto o = std::make_shared<Outbound>();
    encode_rpc_event(c.number, m.calls, o->bytes);
    switch (m.mode) {
      case RpcMode::all:
        return broadcast(r, o, id);
      case RpcMode::via_room:
        return broadcast(r, o, 0);
      case RpcMode::to_player: {
        const Member* target = r.member(m.target);
        return push(target->conn, target->tag, std::move(o));
      }
    }
  }
  // Entries go through or are dropped one by one; the sender hears of the
  // first refusal of the message.
  void on(ConnId id, Conn& c, const StreamWrite& m) {
    Room& r = *c.room;
    std::vector<const StreamEntry*>& taken = stream_scratch;
    taken.clear();
    bool refused = false;
    for (auto& e : m.entries) {
      auto it = r.stream_at(e.view);
      const bool known = it != r.streams.end() && it->view == e.view;
      const size_t old_bytes = known ? kept_bytes(it->values) : 0;
      if (auto fault = stream_fault(r, c, e, old_bytes)) {
        const std::string what = "stream of object " + std::to_string(e.view);
        if (!refused)
          refuse(id, RefusedRequest::stream, *fault, what);
        else
          log("connection " + std::to_string(id) + ": " + what + " refused");
        refused = true;
        continue;
      }
      if (known && it->values == e.values) continue;
      r.state_bytes = r.state_bytes - old_bytes + kept_bytes(e.values);
      if (known)
        it->values = e.values;
      else
        r.streams.insert(it, e);
      taken.push_back(&e);
    }
    if (taken.empty()) return;
    auto o = std::make_shared<Outbound>();
    encode_stream_event(taken, o->bytes);
    broadcast(r, o, id);
  }
  void on(ConnId id, Conn& c, const LoadScene& m) {
    Room& r = *c.room;
    std::optional<RefusalCode> fault;
    if (r.master != c.number)
      fault = RefusalCode::not_permitted;
    else if (m.name.empty())
      fault = RefusalCode::bad_request;
    else if (m.name.size() > limits.max_template)
      fault = RefusalCode::over_limit;
    else if (!plain_text(m.name))
      fault = RefusalCode::bad_text;
    if (fault) return refuse(id, RefusedRequest::load_scene, *fault, "scene load");
    r.scene = m.name;
    broadcast(r, SceneLoad{m.name}, id);
  }
};

ShardLoads::ShardLoads(size_t shards) : loads_(std::max<size_t>(shards, 1)) {}

void ShardLoads::add(ShardId shard, int64_t delta) {
  loads_[shard].fetch_add(delta, std::memory_order_relaxed);
}

int64_t ShardLoads::load(ShardId shard) const {
  return loads_[shard].load(std::memory_order_relaxed);
}

ShardId ShardLoads::least_loaded(ShardId prefer) const {
  ShardId best = prefer;
  int64_t least = load(prefer);
  for (ShardId i = 0; i < loads_.size(); i++)
    if (load(i) < least) least = load(i), best = i;
  return best;
}

RoomLogic::RoomLogic(RoomLimits limits, std::function<void(std::string_view)> log, ShardPlace place)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->log_fn = std::move(log);
  if (!place.directory) {
    impl_->own_directory = std::make_unique<LocalRoomDirectory>(
        ListLimits{limits.max_listed_rooms, limits.max_list_bytes});
    place.directory = impl_->own_directory.get();
  }
  if (!place.loads) {
    impl_->own_loads = std::make_unique<ShardLoads>(place.self + 1);
    place.loads = impl_->own_loads.get();
  }
  impl_->dir = place.directory;
  impl_->loads = place.loads;
  impl_->self = place.self;
}

RoomLogic::~RoomLogic() = default;

void RoomLogic::connect(ConnId conn, std::string_view peer, void* tag) {
  auto [c, fresh] = impl_->conns.try_emplace(conn);
  if (!fresh) return;
  c->tag = tag;
  impl_->loads->add(impl_->self, 1);
  impl_->log("connection " + std::to_string(conn) + " opened" +
             (peer.empty() ? std::string() : " from " + std::string(peer)));
}

std::optional<Transfer> RoomLogic::receive(ConnId conn, const ClientMessage& msg) {
  Conn* found = impl_->conns.find(conn);
  if (!found) return std::nullopt;
  Conn& c = *found;
  if (!c.hello && !std::holds_alternative<Hello>(msg)) {
    impl_->kick(conn, "message before Hello");
    return std::nullopt;
  }
  const bool needs_room =
      std::holds_alternative<Instantiate>(msg) || std::holds_alternative<Destroy>(msg) ||
      std::holds_alternative<Rpc>(msg) || std::holds_alternative<StreamWrite>(msg) ||
      std::holds_alternative<LoadScene>(msg);
  if (needs_room && !c.room) {
    impl_->kick(conn, "room message outside a room");
    return std::nullopt;
  }
  // Only a creation asked for here is placed here; anything else forgets it.
  if (!std::holds_alternative<CreateRoom>(msg)) c.placed = false;
  std::visit([&](const auto& m) { impl_->on(conn, c, m); }, msg);
  return std::exchange(impl_->moved, std::nullopt);
}

void RoomLogic::adopt(const Transfer& t, void* tag) {
  Conn c = *std::static_pointer_cast<Conn>(t.state);
  c.tag = tag;
  if (c.hello) c.partition = &impl_->partition_here(c.key);
  if (c.in_lobby) c.partition->lobby[t.conn] = 0;  // the next flush brings it the list
  impl_->conns.insert_or_assign(t.conn, std::move(c));
}

void RoomLogic::disconnect(ConnId conn) {
  if (!impl_->conns.find(conn)) return;
  impl_->log("connection " + std::to_string(conn) + " gone");
  impl_->drop(conn);
}

void RoomLogic::kick(ConnId conn, std::string_view reason) {
  impl_->kick(conn, reason);
}

std::optional<ConnInfo> RoomLogic::info(ConnId conn) const {
  const Conn* c = impl_->conns.find(conn);
  if (!c) return std::nullopt;
  return ConnInfo{c->hello, c->room != nullptr, c->key};
}

void RoomLogic::refuse(ConnId conn, RefusedRequest request, RefusalCode code,
                       std::string_view room) {
  if (!impl_->conns.find(conn)) return;
  const std::string what = std::string(request == RefusedRequest::create ? "create '" : "join '") +
                           std::string(room) + "'";
  impl_->refuse(conn, request, code, what);
}

void RoomLogic::redirect(ConnId conn, RefusedRequest request, std::string address,
                         std::string_view room) {
  if (!impl_->conns.find(conn)) return;
  impl_->log("connection " + std::to_string(conn) + ": " +
             (request == RefusedRequest::create ? "create '" : "join '") + std::string(room) +
             "' sent to " + address);
  impl_->send(conn, Redirect{request, std::move(address)});
}

void RoomLogic::flush_lobbies() {
  for (auto& [key, p] : impl_->partitions) {
    if (p.lobby.empty()) continue;
    const uint64_t now = impl_->dir->version(key);
    std::shared_ptr<const Outbound> list;
    uint64_t shown = 0;
    for (auto& [id, seen] : p.lobby) {
      if (seen == now) continue;
      if (!list) list = impl_->dir->room_list(key, &shown);
      seen = shown;
      impl_->push(id, impl_->tag_of(id), list);
    }
  }
}

std::vector<Delivery> RoomLogic::take_deliveries() {
  return std::exchange(impl_->out, {});
}

void RoomLogic::take_deliveries(std::vector<Delivery>& out) {
  out.clear();
  out.swap(impl_->out);
}

size_t RoomLogic::connection_count() const {
  return impl_->conns.size();
}

size_t RoomLogic::partition_count() const {
  return impl_->partitions.size();
}

size_t RoomLogic::room_count() const {
  size_t n = 0;
  for (auto& [k, p] : impl_->partitions) n += p.rooms.size();
  return n;
}

int32_t RoomLogic::players_of(std::string_view app_id, std::string_view version) const {
  return impl_->dir->players_of(partition_key(app_id, version));
}

int32_t RoomLogic::rooms_of(std::string_view app_id, std::string_view version) const {
  return impl_->dir->rooms_of(partition_key(app_id, version));
}

RoomDirectory& RoomLogic::directory() const {
  return *impl_->dir;
}

ShardId RoomLogic::shard() const {
  return impl_->self;
}

}  // namespace platform::net
