#include "platform/net/room_logic.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/net/codec.h"

namespace platform::net {

namespace {

struct Member {
  PlayerNumber number = 0;
  ConnId conn = 0;
  std::string name;
};

struct Object {
  ViewId view = 0;
  PlayerNumber owner = 0;
  std::string template_name;
  float x = 0, y = 0, z = 0;
};

// Rooms, lobby and counts are separate per app id and game version.
struct Room;
struct Partition {
  std::string key;  // in RoomLogic's map
  std::map<std::string, std::unique_ptr<Room>, std::less<>> rooms;
  std::set<ConnId> lobby;
  int32_t players = 0;
  bool dirty = true;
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

struct Room {
  uint64_t seq = 0;  // creation order, the room list's order
  Partition* partition = nullptr;
  RoomSettings settings;
  PlayerNumber next_number = 1;
  std::vector<Member> members;  // join order
  PlayerNumber master = 0;
  std::vector<Object> objects;  // creation order: the cache replayed to joiners
  std::map<ViewId, Values> streams;
  size_t state_bytes = 0;  // kept_bytes of objects and streams, at most max_room_state
  std::optional<std::string> scene;

  void forget_stream(ViewId v) {
    auto it = streams.find(v);
    if (it == streams.end()) return;
    state_bytes -= kept_bytes(it->second);
    streams.erase(it);
  }
  void forget_object(std::vector<Object>::iterator it) {
    forget_stream(it->view);
    state_bytes -= kept_bytes(*it);
    objects.erase(it);
  }

  Member* member(PlayerNumber n) {
    for (auto& m : members)
      if (m.number == n) return &m;
    return nullptr;
  }
  Object* object(ViewId v) {
    for (auto& o : objects)
      if (o.view == v) return &o;
    return nullptr;
  }
  const Object* find_object(ViewId v) const {
    for (auto& o : objects)
      if (o.view == v) return &o;
    return nullptr;
  }
  bool has_object(ViewId v) const { return find_object(v) != nullptr; }
  bool has_member(PlayerNumber n) const {
    for (auto& m : members)
      if (m.number == n) return true;
    return false;
  }
  bool full() const { return settings.max_players != 0 && members.size() >= settings.max_players; }
};

struct Conn {
  bool hello = false;
  Partition* partition = nullptr;
  std::string label;  // app id and version, for the log
  std::string name;
  bool in_lobby = false;
  Room* room = nullptr;
  PlayerNumber number = 0;
};

std::string partition_key(std::string_view app, std::string_view version) {
  std::string k(app);
  k.push_back('\0');
  k.append(version);
  return k;
}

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
  std::map<ConnId, Conn> conns;
  std::map<std::string, Partition, std::less<>> partitions;
  std::vector<Delivery> out;
  uint64_t next_room_seq = 1;

  void log(std::string_view line) {
    if (log_fn) log_fn(line);
  }

  std::shared_ptr<const Outbound> make(ServerMessage msg) {
    auto o = std::make_shared<Outbound>();
    o->msg = std::move(msg);
    encode(o->msg, o->bytes);
    return o;
  }
  void send(ConnId to, ServerMessage msg) { out.push_back({to, make(std::move(msg)), false, {}}); }
  // To every member of the room but `except` (0: all).
  void broadcast(Room& room, ServerMessage msg, ConnId except = 0) {
    std::shared_ptr<const Outbound> o;
    for (auto& m : room.members) {
      if (m.conn == except) continue;
      if (!o) o = make(std::move(msg));
      out.push_back({m.conn, o, false, {}});
    }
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
    const Object* o = r.find_object(e.view);
    const bool owned = o ? o->owner == c.number : (is_scene_view(e.view) && r.master == c.number);
    if (!owned) return RefusalCode::not_permitted;
    if (e.values.size() > limits.max_values || !values_fit(e.values, limits.max_value_text) ||
        r.state_bytes - old_bytes + kept_bytes(e.values) > limits.max_room_state)
      return RefusalCode::over_limit;
    if (!values_utf8(e.values)) return RefusalCode::bad_text;
    return std::nullopt;
  }

  void kick(ConnId id, std::string_view reason) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    log("connection " + std::to_string(id) + " closed: " + std::string(reason));
    send(id, Closing{std::string(reason)});
    out.push_back({id, nullptr, true, std::string(reason)});
    drop(id);
  }

  void drop(ConnId id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    leave(id, it->second);
    if (Partition* p = it->second.partition) {
      p->players--;
      p->lobby.erase(id);
      p->dirty = true;
      // Its last player gone (and with it every room): nothing of it stays.
      if (p->players == 0) partitions.erase(p->key);
    }
    conns.erase(it);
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
    std::erase_if(room->members, [&](const Member& m) { return m.conn == id; });
    for (size_t i = 0; i < room->objects.size();) {
      if (room->objects[i].owner == n) {
        const ViewId v = room->objects[i].view;
        room->forget_object(room->objects.begin() + static_cast<ptrdiff_t>(i));
        broadcast(*room, Destroyed{v});
      } else {
        ++i;
      }
    }
    broadcast(*room, PlayerLeft{n});
    Partition* p = room->partition;
    p->dirty = true;
    if (room->members.empty()) {
      const std::string name = room->settings.name;
      log("room '" + name + "' closed (empty)");
      p->rooms.erase(name);
      return;
    }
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
    for (auto& m : r.members) j.players.push_back({m.number, m.name});
    j.master = r.master;
    j.scene = r.scene;
    send(id, std::move(j));
    for (auto& o : r.objects)
      send(id, Instantiated{o.view, o.owner, o.template_name, o.x, o.y, o.z});
    // The last stream values, in messages of bounded size.
    StreamEvent s;
    size_t bytes = 0;
    for (auto& [v, vals] : r.streams) {
      const size_t b = kept_bytes(vals);
      if (!s.entries.empty() && bytes + b > kCatchUpChunk) {
        send(id, std::exchange(s, {}));
        bytes = 0;
      }
      s.entries.push_back({v, vals});
      bytes += b;
    }
    if (!s.entries.empty()) send(id, std::move(s));
  }

  Member& enter(ConnId id, Conn& c, Room& r) {
    c.room = &r;
    c.number = r.next_number++;
    c.in_lobby = false;
    c.partition->lobby.erase(id);
    c.partition->dirty = true;
    r.members.push_back({c.number, id, c.name});
    return r.members.back();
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
    const std::string key = partition_key(m.app_id, m.game_version);
    c.partition = &partitions[key];
    c.partition->key = key;
    c.partition->players++;
    c.partition->dirty = true;
    c.label = m.app_id + " " + m.game_version;
    c.name = m.player_name;
    log("connection " + std::to_string(id) + " hello: " + c.label);
    send(id, Welcome{});
  }
  void on(ConnId id, Conn& c, const JoinLobby&) {
    if (c.room) return log("connection " + std::to_string(id) + ": lobby join ignored in a room");
    c.in_lobby = true;
    c.partition->lobby.insert(id);
    send(id, LobbyJoined{});
    send(id, room_list(*c.partition));
  }
  void on(ConnId id, Conn& c, const SetName& m) {
    if (m.name.size() > limits.max_player_name) return kick(id, "player name too long");
    if (!plain_text(m.name)) return kick(id, "player name not plain UTF-8 text");
    c.name = m.name;
    if (!c.room) return;
    if (Member* me = c.room->member(c.number)) me->name = m.name;
    broadcast(*c.room, PlayerRenamed{{c.number, m.name}}, id);
  }
  void on(ConnId id, Conn& c, const CreateRoom& m) {
    if (c.room) return refuse_create(id, RefusalCode::already_in_room, m.name);
    if (m.name.empty() || m.name.size() > limits.max_room_name || !props_ok(m.props) ||
        m.lobby_props.size() > limits.max_props)
      return refuse_create(id, RefusalCode::bad_request, m.name);
    if (!props_plain(m)) return refuse_create(id, RefusalCode::bad_text, m.name);
    Partition& p = *c.partition;
    if (p.rooms.count(m.name)) return refuse_create(id, RefusalCode::name_taken, m.name);
    auto room = std::make_unique<Room>();
    room->seq = next_room_seq++;
    room->partition = &p;
    room->settings = m;
    if (m.max_players == 0 || m.max_players > limits.max_room_players)
      room->settings.max_players = limits.max_room_players;
    Room& r = *room;
    p.rooms.emplace(m.name, std::move(room));
    Member& me = enter(id, c, r);
    r.master = me.number;
    log("room '" + r.settings.name + "' created by connection " + std::to_string(id));
    send_joined(id, c, true);
  }
  void on(ConnId id, Conn& c, const JoinRoom& m) {
    if (c.room) return refuse_join(id, RefusalCode::already_in_room, m.name);
    if (!plain_text(m.name)) return refuse_join(id, RefusalCode::bad_text, m.name);
    auto it = c.partition->rooms.find(m.name);
    if (it == c.partition->rooms.end()) return refuse_join(id, RefusalCode::no_such_room, m.name);
    Room& r = *it->second;
    if (!r.settings.open) return refuse_join(id, RefusalCode::closed, m.name);
    if (r.full()) return refuse_join(id, RefusalCode::room_full, m.name);
    Member& me = enter(id, c, r);
    broadcast(r, PlayerJoined{{me.number, me.name}}, id);
    log("connection " + std::to_string(id) + " joined room '" + r.settings.name + "' as player " +
        std::to_string(me.number));
    send_joined(id, c, false);
  }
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
    r.objects.push_back(std::move(o));
    broadcast(r, Instantiated{m.view, c.number, m.template_name, m.x, m.y, m.z}, id);
  }
  void on(ConnId id, Conn& c, const Destroy& m) {
    Room& r = *c.room;
    Object* o = r.object(m.view);
    if (!o || o->owner != c.number)
      return refuse(id, RefusedRequest::destroy,
                    o ? RefusalCode::not_permitted : RefusalCode::bad_request,
                    "destruction of object " + std::to_string(m.view));
    r.forget_object(r.objects.begin() + (o - r.objects.data()));
    broadcast(r, Destroyed{m.view}, id);
  }
  void on(ConnId id, Conn& c, const Rpc& m) {
    Room& r = *c.room;
    if (auto fault = unit_fault(r, m))
      return refuse(id, RefusedRequest::rpc, *fault,
                    "call unit of " + std::to_string(m.calls.size()) + " calls");
    RpcEvent ev{c.number, m.calls};
    switch (m.mode) {
      case RpcMode::all:
        return broadcast(r, std::move(ev), id);
      case RpcMode::via_room:
        return broadcast(r, std::move(ev));
      case RpcMode::to_player:
        return send(r.member(m.target)->conn, std::move(ev));
    }
  }
  // Entries go through or are dropped one by one; the sender hears of the
  // first refusal of the message.
  void on(ConnId id, Conn& c, const StreamWrite& m) {
    Room& r = *c.room;
    StreamEvent ev;
    bool refused = false;
    for (auto& e : m.entries) {
      auto it = r.streams.find(e.view);
      const size_t old_bytes = it == r.streams.end() ? 0 : kept_bytes(it->second);
      if (auto fault = stream_fault(r, c, e, old_bytes)) {
        const std::string what = "stream of object " + std::to_string(e.view);
        if (!refused)
          refuse(id, RefusedRequest::stream, *fault, what);
        else
          log("connection " + std::to_string(id) + ": " + what + " refused");
        refused = true;
        continue;
      }
      if (it != r.streams.end() && it->second == e.values) continue;
      r.state_bytes = r.state_bytes - old_bytes + kept_bytes(e.values);
      r.streams[e.view] = e.values;
      ev.entries.push_back(e);
    }
    if (!ev.entries.empty()) broadcast(r, std::move(ev), id);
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

  // The listed rooms in creation order, those a player can join first, cut
  // to the limits in entries and bytes. Linear in the partition's rooms.
  RoomList room_list(const Partition& p) const {
    RoomList l;
    l.player_count = p.players;
    l.room_count = static_cast<int32_t>(p.rooms.size());
    std::vector<const Room*> rooms;
    for (auto& [name, r] : p.rooms)
      if (r->settings.visible) rooms.push_back(r.get());
    std::sort(rooms.begin(), rooms.end(), [](auto* a, auto* b) { return a->seq < b->seq; });
    std::stable_partition(rooms.begin(), rooms.end(),
                          [](const Room* r) { return r->settings.open && !r->full(); });
    size_t bytes = 16;  // the message's own header and counts
    for (const Room* r : rooms) {
      if (l.rooms.size() >= limits.max_listed_rooms) break;
      RoomListEntry e;
      e.name = r->settings.name;
      e.players = static_cast<int32_t>(r->members.size());
      e.max_players = r->settings.max_players;
      size_t entry_bytes = 20 + e.name.size();
      for (auto& k : r->settings.lobby_props)
        if (auto it = r->settings.props.find(k); it != r->settings.props.end()) {
          e.props.emplace(k, it->second);
          entry_bytes += 5 + k.size() + kept_bytes(it->second);
        }
      if (bytes + entry_bytes > limits.max_list_bytes) break;
      bytes += entry_bytes;
      l.rooms.push_back(std::move(e));
    }
    return l;
  }
};

RoomLogic::RoomLogic(RoomLimits limits, std::function<void(std::string_view)> log)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->log_fn = std::move(log);
}

RoomLogic::~RoomLogic() = default;

void RoomLogic::connect(ConnId conn, std::string_view peer) {
  if (impl_->conns.try_emplace(conn).second)
    impl_->log("connection " + std::to_string(conn) + " opened" +
               (peer.empty() ? std::string() : " from " + std::string(peer)));
}

void RoomLogic::receive(ConnId conn, const ClientMessage& msg) {
  auto it = impl_->conns.find(conn);
  if (it == impl_->conns.end()) return;
  Conn& c = it->second;
  if (!c.hello && !std::holds_alternative<Hello>(msg))
    return impl_->kick(conn, "message before Hello");
  const bool needs_room =
      std::holds_alternative<Instantiate>(msg) || std::holds_alternative<Destroy>(msg) ||
      std::holds_alternative<Rpc>(msg) || std::holds_alternative<StreamWrite>(msg) ||
      std::holds_alternative<LoadScene>(msg);
  if (needs_room && !c.room) return impl_->kick(conn, "room message outside a room");
  std::visit([&](const auto& m) { impl_->on(conn, c, m); }, msg);
}

void RoomLogic::disconnect(ConnId conn) {
  if (!impl_->conns.count(conn)) return;
  impl_->log("connection " + std::to_string(conn) + " gone");
  impl_->drop(conn);
}

void RoomLogic::kick(ConnId conn, std::string_view reason) {
  impl_->kick(conn, reason);
}

void RoomLogic::flush_lobbies() {
  for (auto& [key, p] : impl_->partitions) {
    if (!p.dirty) continue;
    p.dirty = false;
    if (p.lobby.empty()) continue;
    auto o = impl_->make(impl_->room_list(p));
    for (ConnId id : p.lobby) impl_->out.push_back({id, o, false, {}});
  }
}

std::vector<Delivery> RoomLogic::take_deliveries() {
  return std::exchange(impl_->out, {});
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
  auto it = impl_->partitions.find(partition_key(app_id, version));
  return it == impl_->partitions.end() ? 0 : it->second.players;
}

int32_t RoomLogic::rooms_of(std::string_view app_id, std::string_view version) const {
  auto it = impl_->partitions.find(partition_key(app_id, version));
  return it == impl_->partitions.end() ? 0 : static_cast<int32_t>(it->second.rooms.size());
}

}  // namespace platform::net
