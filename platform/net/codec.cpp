#include "platform/net/codec.h"

#include <cmath>
#include <limits>
#include <msgpack.hpp>
#include <new>
#include <type_traits>

namespace platform::net {

namespace {

constexpr uint8_t kFirstClientKind = 1;
constexpr uint8_t kFirstServerKind = 64;

// --- encoding ---

struct Sink {
  std::string& s;
  void write(const char* d, size_t n) { s.append(d, n); }
};
using Packer = msgpack::packer<Sink>;

void put_text(Packer& p, std::string_view t) {
  p.pack_str(static_cast<uint32_t>(t.size()));
  p.pack_str_body(t.data(), static_cast<uint32_t>(t.size()));
}

void put_value(Packer& p, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, NoText>) p.pack_nil();
        else if constexpr (std::is_same_v<T, int32_t>) p.pack_int32(x);
        else if constexpr (std::is_same_v<T, bool>) x ? p.pack_true() : p.pack_false();
        else if constexpr (std::is_same_v<T, float>) p.pack_float(x);
        else put_text(p, x);
      },
      v);
}

void put_values(Packer& p, const Values& vs) {
  p.pack_array(static_cast<uint32_t>(vs.size()));
  for (auto& v : vs) put_value(p, v);
}

void put_props(Packer& p, const Properties& props) {
  p.pack_map(static_cast<uint32_t>(props.size()));
  for (auto& [k, v] : props) {
    put_text(p, k);
    put_value(p, v);
  }
}

void put_texts(Packer& p, const std::vector<std::string>& ts) {
  p.pack_array(static_cast<uint32_t>(ts.size()));
  for (auto& t : ts) put_text(p, t);
}

void put_calls(Packer& p, const std::vector<Call>& calls) {
  p.pack_array(static_cast<uint32_t>(calls.size()));
  for (auto& c : calls) {
    p.pack_array(3);
    p.pack_int32(c.view);
    put_text(p, c.method);
    put_values(p, c.args);
  }
}

void put_entries(Packer& p, const std::vector<StreamEntry>& es) {
  p.pack_array(static_cast<uint32_t>(es.size()));
  for (auto& e : es) {
    p.pack_array(2);
    p.pack_int32(e.view);
    put_values(p, e.values);
  }
}

void put_bool(Packer& p, bool b) { b ? p.pack_true() : p.pack_false(); }

// Each body writer packs the fields after the kind; head() opens the array.
void head(Packer& p, uint8_t kind, uint32_t fields) {
  p.pack_array(fields + 1);
  p.pack_uint8(kind);
}

void body(Packer& p, uint8_t k, const Hello& m) {
  head(p, k, 3);
  put_text(p, m.app_id);
  put_text(p, m.game_version);
  put_text(p, m.player_name);
}
void body(Packer& p, uint8_t k, const JoinLobby&) { head(p, k, 0); }
void body(Packer& p, uint8_t k, const SetName& m) {
  head(p, k, 1);
  put_text(p, m.name);
}
void body(Packer& p, uint8_t k, const CreateRoom& m) {
  head(p, k, 6);
  put_text(p, m.name);
  p.pack_uint8(m.max_players);
  put_props(p, m.props);
  put_texts(p, m.lobby_props);
  put_bool(p, m.visible);
  put_bool(p, m.open);
}
void body(Packer& p, uint8_t k, const JoinRoom& m) {
  head(p, k, 1);
  put_text(p, m.name);
}
void body(Packer& p, uint8_t k, const LeaveRoom&) { head(p, k, 0); }
void body(Packer& p, uint8_t k, const Instantiate& m) {
  head(p, k, 5);
  p.pack_int32(m.view);
  put_text(p, m.template_name);
  p.pack_float(m.x);
  p.pack_float(m.y);
  p.pack_float(m.z);
}
void body(Packer& p, uint8_t k, const Destroy& m) {
  head(p, k, 1);
  p.pack_int32(m.view);
}
void body(Packer& p, uint8_t k, const Rpc& m) {
  head(p, k, 3);
  p.pack_uint8(static_cast<uint8_t>(m.mode));
  p.pack_int32(m.target);
  put_calls(p, m.calls);
}
void body(Packer& p, uint8_t k, const StreamWrite& m) {
  head(p, k, 1);
  put_entries(p, m.entries);
}
void body(Packer& p, uint8_t k, const LoadScene& m) {
  head(p, k, 1);
  put_text(p, m.name);
}

void body(Packer& p, uint8_t k, const Welcome&) { head(p, k, 0); }
void body(Packer& p, uint8_t k, const LobbyJoined&) { head(p, k, 0); }
void body(Packer& p, uint8_t k, const RoomList& m) {
  head(p, k, 3);
  p.pack_int32(m.player_count);
  p.pack_int32(m.room_count);
  p.pack_array(static_cast<uint32_t>(m.rooms.size()));
  for (auto& r : m.rooms) {
    p.pack_array(4);
    put_text(p, r.name);
    p.pack_int32(r.players);
    p.pack_uint8(r.max_players);
    put_props(p, r.props);
  }
}
void body(Packer& p, uint8_t k, const Refused& m) {
  head(p, k, 3);
  p.pack_uint8(static_cast<uint8_t>(m.request));
  p.pack_int32(m.code);
  put_text(p, m.text);
}
void body(Packer& p, uint8_t k, const Joined& m) {
  head(p, k, 11);
  put_bool(p, m.created);
  put_text(p, m.name);
  p.pack_uint8(m.max_players);
  put_props(p, m.props);
  put_texts(p, m.lobby_props);
  put_bool(p, m.visible);
  put_bool(p, m.open);
  p.pack_int32(m.self);
  p.pack_array(static_cast<uint32_t>(m.players.size()));
  for (auto& pl : m.players) {
    p.pack_array(2);
    p.pack_int32(pl.number);
    put_text(p, pl.name);
  }
  p.pack_int32(m.master);
  if (m.scene) put_text(p, *m.scene);
  else p.pack_nil();
}
void body(Packer& p, uint8_t k, const PlayerJoined& m) {
  head(p, k, 2);
  p.pack_int32(m.player.number);
  put_text(p, m.player.name);
}
void body(Packer& p, uint8_t k, const PlayerLeft& m) {
  head(p, k, 1);
  p.pack_int32(m.number);
}
void body(Packer& p, uint8_t k, const MasterChanged& m) {
  head(p, k, 1);
  p.pack_int32(m.number);
}
void body(Packer& p, uint8_t k, const PlayerRenamed& m) {
  head(p, k, 2);
  p.pack_int32(m.player.number);
  put_text(p, m.player.name);
}
void body(Packer& p, uint8_t k, const Instantiated& m) {
  head(p, k, 6);
  p.pack_int32(m.view);
  p.pack_int32(m.owner);
  put_text(p, m.template_name);
  p.pack_float(m.x);
  p.pack_float(m.y);
  p.pack_float(m.z);
}
void body(Packer& p, uint8_t k, const Destroyed& m) {
  head(p, k, 1);
  p.pack_int32(m.view);
}
void body(Packer& p, uint8_t k, const RpcEvent& m) {
  head(p, k, 2);
  p.pack_int32(m.sender);
  put_calls(p, m.calls);
}
void body(Packer& p, uint8_t k, const StreamEvent& m) {
  head(p, k, 1);
  put_entries(p, m.entries);
}
void body(Packer& p, uint8_t k, const SceneLoad& m) {
  head(p, k, 1);
  put_text(p, m.name);
}
void body(Packer& p, uint8_t k, const LeftRoom&) { head(p, k, 0); }
void body(Packer& p, uint8_t k, const Closing& m) {
  head(p, k, 1);
  put_text(p, m.reason);
}

// --- decoding ---

struct Malformed {
  std::string what;
};

[[noreturn]] void fail(std::string what) { throw Malformed{std::move(what)}; }

// Reads the fields of one message array in order.
class Fields {
 public:
  Fields(const msgpack::object& arr, const char* kind, const DecodeLimits& limits)
      : o_(arr), kind_(kind), limits_(limits) {}

  void expect(uint32_t count) const {
    if (o_.via.array.size != count + 1)
      fail(std::string(kind_) + ": expected " + std::to_string(count) + " fields, got " +
           std::to_string(o_.via.array.size - 1));
  }
  const msgpack::object& next() { return o_.via.array.ptr[++i_]; }

  std::string text() { return as_text(next()); }
  int32_t i32() { return as_i32(next()); }
  uint8_t u8() {
    const int64_t v = as_int(next());
    if (v < 0 || v > 255) fail(std::string(kind_) + ": byte out of range");
    return static_cast<uint8_t>(v);
  }
  bool boolean() {
    const auto& o = next();
    if (o.type != msgpack::type::BOOLEAN) fail(std::string(kind_) + ": expected a bool");
    return o.via.boolean;
  }
  float number() {
    const auto& o = next();
    if (o.type == msgpack::type::FLOAT32 || o.type == msgpack::type::FLOAT64)
      return static_cast<float>(o.via.f64);
    return static_cast<float>(as_int(o));
  }
  std::optional<std::string> opt_text() {
    const auto& o = next();
    if (o.type == msgpack::type::NIL) return std::nullopt;
    return as_text(o);
  }
  Properties props() {
    const auto& o = next();
    if (o.type != msgpack::type::MAP) fail(std::string(kind_) + ": expected a map");
    Properties out;
    for (uint32_t j = 0; j < o.via.map.size; ++j) {
      std::string key = as_text(o.via.map.ptr[j].key);
      Value v = as_value(o.via.map.ptr[j].val);
      if (!out.emplace(std::move(key), std::move(v)).second)
        fail(std::string(kind_) + ": repeated property name");
    }
    return out;
  }
  std::vector<std::string> texts() {
    const auto& a = array(next());
    std::vector<std::string> out;
    out.reserve(a.via.array.size);
    for (uint32_t j = 0; j < a.via.array.size; ++j) out.push_back(as_text(a.via.array.ptr[j]));
    return out;
  }
  std::vector<Call> calls() {
    const auto& a = array(next());
    std::vector<Call> out;
    out.reserve(a.via.array.size);
    for (uint32_t j = 0; j < a.via.array.size; ++j) {
      const auto& c = tuple(a.via.array.ptr[j], 3, "call");
      out.push_back({as_i32(c.via.array.ptr[0]), as_text(c.via.array.ptr[1]),
                     as_values(c.via.array.ptr[2])});
    }
    return out;
  }
  std::vector<StreamEntry> entries() {
    const auto& a = array(next());
    std::vector<StreamEntry> out;
    out.reserve(a.via.array.size);
    for (uint32_t j = 0; j < a.via.array.size; ++j) {
      const auto& e = tuple(a.via.array.ptr[j], 2, "stream entry");
      out.push_back({as_i32(e.via.array.ptr[0]), as_values(e.via.array.ptr[1])});
    }
    return out;
  }
  std::vector<PlayerEntry> players() {
    const auto& a = array(next());
    std::vector<PlayerEntry> out;
    for (uint32_t j = 0; j < a.via.array.size; ++j) {
      const auto& e = tuple(a.via.array.ptr[j], 2, "player");
      out.push_back({as_i32(e.via.array.ptr[0]), as_text(e.via.array.ptr[1])});
    }
    return out;
  }
  std::vector<RoomListEntry> rooms() {
    const auto& a = array(next());
    std::vector<RoomListEntry> out;
    for (uint32_t j = 0; j < a.via.array.size; ++j) {
      const auto& e = tuple(a.via.array.ptr[j], 4, "room");
      Fields f(e, "room", limits_);
      f.i_ = -1;
      RoomListEntry r;
      r.name = f.text();
      r.players = f.i32();
      r.max_players = f.u8();
      r.props = f.props();
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  const msgpack::object& array(const msgpack::object& o) const {
    if (o.type != msgpack::type::ARRAY) fail(std::string(kind_) + ": expected an array");
    return o;
  }
  const msgpack::object& tuple(const msgpack::object& o, uint32_t n, const char* what) const {
    if (o.type != msgpack::type::ARRAY || o.via.array.size != n)
      fail(std::string(kind_) + ": malformed " + what);
    return o;
  }
  std::string as_text(const msgpack::object& o) const {
    if (o.type != msgpack::type::STR) fail(std::string(kind_) + ": expected a text");
    return std::string(o.via.str.ptr, o.via.str.size);
  }
  int64_t as_int(const msgpack::object& o) const {
    if (o.type == msgpack::type::POSITIVE_INTEGER) {
      if (o.via.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        fail(std::string(kind_) + ": integer out of range");
      return static_cast<int64_t>(o.via.u64);
    }
    if (o.type == msgpack::type::NEGATIVE_INTEGER) return o.via.i64;
    fail(std::string(kind_) + ": expected an integer");
  }
  int32_t as_i32(const msgpack::object& o) const {
    const int64_t v = as_int(o);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      fail(std::string(kind_) + ": integer out of 32-bit range");
    return static_cast<int32_t>(v);
  }
  Value as_value(const msgpack::object& o) const {
    switch (o.type) {
      case msgpack::type::NIL: return NoText{};
      case msgpack::type::BOOLEAN: return o.via.boolean;
      case msgpack::type::POSITIVE_INTEGER:
      case msgpack::type::NEGATIVE_INTEGER: return as_i32(o);
      case msgpack::type::FLOAT32:
      case msgpack::type::FLOAT64: return static_cast<float>(o.via.f64);
      case msgpack::type::STR: return as_text(o);
      default: fail(std::string(kind_) + ": unsupported value type");
    }
  }
  Values as_values(const msgpack::object& o) const {
    array(o);
    Values out;
    out.reserve(o.via.array.size);
    for (uint32_t j = 0; j < o.via.array.size; ++j) out.push_back(as_value(o.via.array.ptr[j]));
    return out;
  }

  const msgpack::object& o_;
  const char* kind_;
  const DecodeLimits& limits_;
  int64_t i_ = 0;
};

// Decoders by kind; each consumes exactly its fields.
ClientMessage read_client(uint8_t kind, Fields& f) {
  switch (kind) {
    case 1: {
      f.expect(3);
      Hello m;
      m.app_id = f.text();
      m.game_version = f.text();
      m.player_name = f.text();
      return m;
    }
    case 2: f.expect(0); return JoinLobby{};
    case 3: f.expect(1); return SetName{f.text()};
    case 4: {
      f.expect(6);
      CreateRoom m;
      m.name = f.text();
      m.max_players = f.u8();
      m.props = f.props();
      m.lobby_props = f.texts();
      m.visible = f.boolean();
      m.open = f.boolean();
      return m;
    }
    case 5: f.expect(1); return JoinRoom{f.text()};
    case 6: f.expect(0); return LeaveRoom{};
    case 7: {
      f.expect(5);
      Instantiate m;
      m.view = f.i32();
      m.template_name = f.text();
      m.x = f.number();
      m.y = f.number();
      m.z = f.number();
      return m;
    }
    case 8: f.expect(1); return Destroy{f.i32()};
    case 9: {
      f.expect(3);
      Rpc m;
      const uint8_t mode = f.u8();
      if (mode > 2) fail("Rpc: unknown mode " + std::to_string(mode));
      m.mode = static_cast<RpcMode>(mode);
      m.target = f.i32();
      m.calls = f.calls();
      return m;
    }
    case 10: f.expect(1); return StreamWrite{f.entries()};
    case 11: f.expect(1); return LoadScene{f.text()};
  }
  fail("unknown message kind " + std::to_string(kind));
}

ServerMessage read_server(uint8_t kind, Fields& f) {
  switch (kind) {
    case 64: f.expect(0); return Welcome{};
    case 65: f.expect(0); return LobbyJoined{};
    case 66: {
      f.expect(3);
      RoomList m;
      m.player_count = f.i32();
      m.room_count = f.i32();
      m.rooms = f.rooms();
      return m;
    }
    case 67: {
      f.expect(3);
      Refused m;
      const uint8_t req = f.u8();
      if (req != 1 && req != 2) fail("Refused: unknown request " + std::to_string(req));
      m.request = static_cast<RefusedRequest>(req);
      m.code = f.i32();
      m.text = f.text();
      return m;
    }
    case 68: {
      f.expect(11);
      Joined m;
      m.created = f.boolean();
      m.name = f.text();
      m.max_players = f.u8();
      m.props = f.props();
      m.lobby_props = f.texts();
      m.visible = f.boolean();
      m.open = f.boolean();
      m.self = f.i32();
      m.players = f.players();
      m.master = f.i32();
      m.scene = f.opt_text();
      return m;
    }
    case 69: {
      f.expect(2);
      PlayerJoined m;
      m.player.number = f.i32();
      m.player.name = f.text();
      return m;
    }
    case 70: f.expect(1); return PlayerLeft{f.i32()};
    case 71: f.expect(1); return MasterChanged{f.i32()};
    case 72: {
      f.expect(2);
      PlayerRenamed m;
      m.player.number = f.i32();
      m.player.name = f.text();
      return m;
    }
    case 73: {
      f.expect(6);
      Instantiated m;
      m.view = f.i32();
      m.owner = f.i32();
      m.template_name = f.text();
      m.x = f.number();
      m.y = f.number();
      m.z = f.number();
      return m;
    }
    case 74: f.expect(1); return Destroyed{f.i32()};
    case 75: {
      f.expect(2);
      RpcEvent m;
      m.sender = f.i32();
      m.calls = f.calls();
      return m;
    }
    case 76: f.expect(1); return StreamEvent{f.entries()};
    case 77: f.expect(1); return SceneLoad{f.text()};
    case 78: f.expect(0); return LeftRoom{};
    case 79: f.expect(1); return Closing{f.text()};
  }
  fail("unknown message kind " + std::to_string(kind));
}

template <typename M, typename ReadFn>
Decoded<M> decode_frame(std::string_view frame, const DecodeLimits& limits, ReadFn read) {
  Decoded<M> out;
  if (frame.empty()) {
    out.error = "empty frame";
    return out;
  }
  const msgpack::unpack_limit lim(limits.max_array, limits.max_map, limits.max_text, 0, 0,
                                  limits.max_depth);
  size_t offset = 0;
  try {
    while (offset < frame.size()) {
      msgpack::object_handle h =
          msgpack::unpack(frame.data(), frame.size(), offset, nullptr, nullptr, lim);
      const msgpack::object& o = h.get();
      if (o.type != msgpack::type::ARRAY || o.via.array.size == 0)
        fail("a message must be a non-empty array");
      const msgpack::object& k = o.via.array.ptr[0];
      if (k.type != msgpack::type::POSITIVE_INTEGER || k.via.u64 > 255)
        fail("a message must start with its kind number");
      Fields f(o, "message", limits);
      out.messages.push_back(read(static_cast<uint8_t>(k.via.u64), f));
    }
  } catch (const Malformed& e) {
    out.error = e.what;
  } catch (const msgpack::insufficient_bytes&) {
    out.error = "truncated message";
  } catch (const std::exception& e) {
    out.error = std::string("malformed MessagePack: ") + e.what();
  }
  if (!out.error.empty()) out.messages.clear();
  return out;
}

}  // namespace

void encode(const ClientMessage& msg, std::string& out) {
  Sink sink{out};
  Packer p(sink);
  const uint8_t k = kind_of(msg);
  std::visit([&](const auto& m) { body(p, k, m); }, msg);
}

void encode(const ServerMessage& msg, std::string& out) {
  Sink sink{out};
  Packer p(sink);
  const uint8_t k = kind_of(msg);
  std::visit([&](const auto& m) { body(p, k, m); }, msg);
}

std::string encode(const ClientMessage& msg) {
  std::string s;
  encode(msg, s);
  return s;
}

std::string encode(const ServerMessage& msg) {
  std::string s;
  encode(msg, s);
  return s;
}

uint8_t kind_of(const ClientMessage& msg) {
  return static_cast<uint8_t>(kFirstClientKind + msg.index());
}
uint8_t kind_of(const ServerMessage& msg) {
  return static_cast<uint8_t>(kFirstServerKind + msg.index());
}

Decoded<ClientMessage> decode_client_frame(std::string_view frame, const DecodeLimits& limits) {
  return decode_frame<ClientMessage>(frame, limits,
                                     [](uint8_t k, Fields& f) { return read_client(k, f); });
}

Decoded<ServerMessage> decode_server_frame(std::string_view frame, const DecodeLimits& limits) {
  return decode_frame<ServerMessage>(frame, limits,
                                     [](uint8_t k, Fields& f) { return read_server(k, f); });
}

}  // namespace platform::net
