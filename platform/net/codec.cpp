/*
 * Turns client and server messages into MessagePack bytes and back. A message travels as one
 * array: its kind number, which is a base plus the message's index in its variant, followed by its
 * fields. The fields() overloads tie a struct's members by reference, so put reads them when
 * encoding and get writes through them when decoding. Encoders append to the caller's string, so a
 * frame can hold several messages back to back. Decoding walks the frame until its end and yields
 * either its messages or an error text, not a mixture.
 */
#include "platform/net/codec.h"

#include <cstring>
#include <limits>
#include <msgpack.hpp>
#include <tuple>
#include <type_traits>

namespace platform::net {

namespace {

// Kind numbers follow from the order of the variant's alternatives, so inserting or reordering
// alternatives renumbers the messages after them on the wire. The client range must end below 64
// for the two directions to stay distinguishable.
constexpr uint8_t kFirstClientKind = 1;
constexpr uint8_t kFirstServerKind = 64;

// One field list per struct, in wire order, serves both directions: a struct
// travels as a MessagePack array of its fields (a message with its kind first).
auto fields(Call& m) {
  // The tuple holds references into m, so it must not outlive the struct. Adding a field also
  // changes the array length, and the decoder accepts only the exact length.
  return std::tie(m.view, m.method, m.args);
}
auto fields(StreamEntry& m) {
  return std::tie(m.view, m.values);
}
auto fields(PlayerEntry& m) {
  return std::tie(m.number, m.name);
}
auto fields(RoomListEntry& m) {
  return std::tie(m.name, m.players, m.max_players, m.props);
}

auto fields(Hello& m) {
  return std::tie(m.app_id, m.game_version, m.player_name);
}
// With an empty tuple the message is a one-element array that holds just the kind.
auto fields(JoinLobby&) {
  return std::tie();
}
auto fields(SetName& m) {
  return std::tie(m.name);
}
auto fields(CreateRoom& m) {
  return std::tie(m.name, m.max_players, m.props, m.lobby_props, m.visible, m.open);
}
auto fields(JoinRoom& m) {
  return std::tie(m.name);
}
auto fields(LeaveRoom&) {
  return std::tie();
}
auto fields(Instantiate& m) {
  return std::tie(m.view, m.template_name, m.x, m.y, m.z);
}
auto fields(Destroy& m) {
  return std::tie(m.view);
}
auto fields(Rpc& m) {
  return std::tie(m.mode, m.target, m.calls);
}
auto fields(StreamWrite& m) {
  return std::tie(m.entries);
}
auto fields(LoadScene& m) {
  return std::tie(m.name);
}

auto fields(Forwarded&) {
  return std::tie();
}

auto fields(Welcome&) {
  return std::tie();
}
auto fields(LobbyJoined&) {
  return std::tie();
}
auto fields(RoomList& m) {
  return std::tie(m.player_count, m.room_count, m.rooms);
}
auto fields(Refused& m) {
  return std::tie(m.request, m.code, m.text);
}
auto fields(Joined& m) {
  return std::tie(m.created, m.name, m.max_players, m.props, m.lobby_props, m.visible, m.open,
                  m.self, m.players, m.master, m.scene);
}
// Tied flat, giving [kind, number, name]; tying m.player itself would send a nested array instead.
auto fields(PlayerJoined& m) {
  return std::tie(m.player.number, m.player.name);
}
auto fields(PlayerLeft& m) {
  return std::tie(m.number);
}
auto fields(MasterChanged& m) {
  return std::tie(m.number);
}
auto fields(PlayerRenamed& m) {
  return std::tie(m.player.number, m.player.name);
}
auto fields(Instantiated& m) {
  return std::tie(m.view, m.owner, m.template_name, m.x, m.y, m.z);
}
auto fields(Destroyed& m) {
  return std::tie(m.view);
}
// encode_rpc_event writes this layout by hand, so both must change together.
auto fields(RpcEvent& m) {
  return std::tie(m.sender, m.calls);
}
// encode_stream_event writes this layout by hand, so both must change together.
auto fields(StreamEvent& m) {
  return std::tie(m.entries);
}
auto fields(SceneLoad& m) {
  return std::tie(m.name);
}
auto fields(LeftRoom&) {
  return std::tie();
}
auto fields(Closing& m) {
  return std::tie(m.reason);
}
auto fields(Redirect& m) {
  return std::tie(m.request, m.address);
}

// Backs the static_asserts in put and get: a type with neither its own branch nor a field list
// stops the build there.
template <typename T>
concept HasFields = requires(T& t) {
  fields(t);
};

// The position of T among the alternatives of variant V.
template <typename V, typename T, size_t I = 0>
constexpr uint8_t index_of() {
  // Resolved at compile time. A T that is not in V runs past the last alternative and fails to
  // compile.
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, T>)
    return static_cast<uint8_t>(I);
  else
    return index_of<V, T, I + 1>();
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// --- encoding ---

struct Sink {
  // Bytes go straight to the end of the caller's string, which keeps its earlier contents and must
  // outlive the packer.
  std::string& s;
  void write(const char* d, size_t n) { s.append(d, n); }
};
using Packer = msgpack::packer<Sink>;

// Declared ahead because put_value and put call each other.
template <typename T>
void put(Packer& p, const T& v);

void put_text(Packer& p, std::string_view t) {
  p.pack_str(static_cast<uint32_t>(t.size()));
  p.pack_str_body(t.data(), static_cast<uint32_t>(t.size()));
}

// Always a float 32: the packer's pack_float writes a float with a whole
// value as an integer, which would arrive as another type.
void put_float32(Packer& p, float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  // The shifts give big-endian order on any host, after the float 32 marker 0xca. For example 1.0f
  // has the bits 0x3f800000 and is written as ca 3f 80 00 00.
  const char buf[5] = {static_cast<char>(0xca), static_cast<char>(bits >> 24),
                       static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                       static_cast<char>(bits)};
  p.pack_bin_body(buf, sizeof buf);  // raw bytes, no header
}

void put_value(Packer& p, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, NoText>)
          p.pack_nil();
        else
          put(p, x);
      },
      v);
}

// The branch is picked at compile time by exact type, and get must accept whatever is written
// here.
template <typename T>
void put(Packer& p, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    put_text(p, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    v ? p.pack_true() : p.pack_false();
  } else if constexpr (std::is_same_v<T, int32_t>) {
    p.pack_int32(v);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    p.pack_uint8(v);
  } else if constexpr (std::is_enum_v<T>) {
    // Takes any enum, whereas get needs a branch with a range for each one; a new enum without it
    // fails to compile when decoded.
    p.pack_int64(static_cast<int64_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    put_float32(p, v);
  } else if constexpr (std::is_same_v<T, Value>) {
    put_value(p, v);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    // Nil keeps an absent text distinct from an empty one, which is written as a string of length
    // zero.
    if (v)
      put_text(p, *v);
    else
      p.pack_nil();
  } else if constexpr (std::is_same_v<T, Properties>) {
    p.pack_map(static_cast<uint32_t>(v.size()));
    for (auto& [k, x] : v) {
      put_text(p, k);
      put_value(p, x);
    }
  } else if constexpr (IsVector<T>::value) {
    p.pack_array(static_cast<uint32_t>(v.size()));
    for (auto& x : v) put(p, x);
  } else {
    static_assert(HasFields<T>);
    // The cast is needed because fields() takes a mutable reference, shared with decoding.
    auto f = fields(const_cast<T&>(v));  // read only
    p.pack_array(static_cast<uint32_t>(std::tuple_size_v<decltype(f)>));
    // A comma fold runs left to right, so elements are written in tuple order.
    std::apply([&](const auto&... x) { (put(p, x), ...); }, f);
  }
}

template <typename Msg>
void encode_message(const Msg& msg, uint8_t first_kind, std::string& out) {
  Sink sink{out};
  Packer p(sink);
  std::visit(
      [&](const auto& m) {
        auto f = fields(const_cast<std::decay_t<decltype(m)>&>(m));
        // The extra element is the kind. Rpc ties three fields, so its header announces four
        // elements.
        p.pack_array(static_cast<uint32_t>(1 + std::tuple_size_v<decltype(f)>));
        p.pack_uint8(static_cast<uint8_t>(first_kind + msg.index()));
        std::apply([&](const auto&... x) { (put(p, x), ...); }, f);
      },
      msg);
}

// --- decoding ---

struct Malformed {
  std::string what;
};

// Being noreturn lets as_int and as_value end in a call to this without a return value. Malformed
// does not derive from std::exception, so decode_frame needs its own handler for it.
[[noreturn]] void fail(std::string what) {
  throw Malformed{std::move(what)};
}

int64_t as_int(const msgpack::object& o) {
  if (o.type == msgpack::type::POSITIVE_INTEGER) {
    // Larger unsigned values would turn negative in the cast.
    if (o.via.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      fail("integer out of range");
    return static_cast<int64_t>(o.via.u64);
  }
  if (o.type == msgpack::type::NEGATIVE_INTEGER) return o.via.i64;
  fail("expected an integer");
}

// Both bounds are inclusive. Reading 300 into a uint8_t field fails here instead of wrapping to
// 44.
int64_t as_int_in(const msgpack::object& o, int64_t lo, int64_t hi) {
  const int64_t v = as_int(o);
  if (v < lo || v > hi) fail("integer " + std::to_string(v) + " out of range");
  return v;
}

// Copies the bytes, so the result does not depend on the frame or the zone.
std::string as_text(const msgpack::object& o) {
  if (o.type != msgpack::type::STR) fail("expected a text");
  return std::string(o.via.str.ptr, o.via.str.size);
}

// The length must match exactly: missing and surplus elements are both refused.
const msgpack::object& as_array(const msgpack::object& o, size_t n) {
  if (o.type != msgpack::type::ARRAY || o.via.array.size != n)
    fail("expected an array of " + std::to_string(n));
  return o;
}

Value as_value(const msgpack::object& o) {
  switch (o.type) {
    case msgpack::type::NIL:
      return NoText{};
    case msgpack::type::BOOLEAN:
      return o.via.boolean;
    // The wire type decides which alternative results, so a whole float sent as an integer would
    // come back as int32_t. This is why put_float32 keeps the float marker.
    case msgpack::type::POSITIVE_INTEGER:
    case msgpack::type::NEGATIVE_INTEGER:
      return static_cast<int32_t>(
          as_int_in(o, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    // The library keeps both widths in f64; a 64-bit value loses precision when narrowed.
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      return static_cast<float>(o.via.f64);
    case msgpack::type::STR:
      return as_text(o);
    default:
      fail("unsupported value type");
  }
}

// Declared ahead because get and get_fields call each other for nested structs.
template <typename Tuple>
void get_fields(const msgpack::object& arr, Tuple f, size_t first);

template <typename T>
void get(const msgpack::object& o, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    out = as_text(o);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (o.type != msgpack::type::BOOLEAN) fail("expected a bool");
    out = o.via.boolean;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    out = static_cast<int32_t>(
        as_int_in(o, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    out = static_cast<uint8_t>(as_int_in(o, 0, 255));
  } else if constexpr (std::is_same_v<T, RpcMode>) {
    // The bounds are literal: a mode numbered 3 would be encoded by put but refused here until the
    // upper one is raised.
    out = static_cast<RpcMode>(as_int_in(o, 0, 2));
  } else if constexpr (std::is_same_v<T, RefusedRequest>) {
    // Zero is refused, and the upper bound moves with kLastRefusedRequest.
    out = static_cast<RefusedRequest>(as_int_in(o, 1, kLastRefusedRequest));
  } else if constexpr (std::is_same_v<T, float>) {
    // A float field also takes integers, so 5 becomes 5.0f; unlike in a Value, the target type is
    // already known here.
    if (o.type == msgpack::type::FLOAT32 || o.type == msgpack::type::FLOAT64)
      out = static_cast<float>(o.via.f64);
    else
      out = static_cast<float>(as_int(o));
  } else if constexpr (std::is_same_v<T, Value>) {
    out = as_value(o);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (o.type == msgpack::type::NIL)
      out.reset();
    else
      out = as_text(o);
  } else if constexpr (std::is_same_v<T, Properties>) {
    if (o.type != msgpack::type::MAP) fail("expected a map");
    out.clear();
    // emplace reports false for a key already present, so a repeated name fails the whole frame
    // rather than silently dropping one value.
    for (uint32_t i = 0; i < o.via.map.size; ++i)
      if (!out.emplace(as_text(o.via.map.ptr[i].key), as_value(o.via.map.ptr[i].val)).second)
        fail("repeated property name");
  } else if constexpr (IsVector<T>::value) {
    if (o.type != msgpack::type::ARRAY) fail("expected an array");
    // The size comes from the sender, but unpacking has already held it to limits.max_array.
    out.resize(o.via.array.size);
    for (uint32_t i = 0; i < o.via.array.size; ++i) get(o.via.array.ptr[i], out[i]);
  } else {
    static_assert(HasFields<T>);
    // Starts at element 0, since a nested struct carries no kind.
    get_fields(o, fields(out), 0);
  }
}

// Reads fields from array elements first, first + 1, ...; the array must hold exactly them.
template <typename Tuple>
void get_fields(const msgpack::object& arr, Tuple f, size_t first) {
  constexpr size_t n = std::tuple_size_v<Tuple>;
  // Must come before the reads below, which index the array unchecked. For Rpc with first = 1 it
  // demands four elements, then mode, target and calls come from elements 1, 2 and 3.
  as_array(arr, first + n);
  [&]<size_t... I>(std::index_sequence<I...>) {
    (get(arr.via.array.ptr[first + I], std::get<I>(f)), ...);
  }
  (std::make_index_sequence<n>{});
}

// Builds alternative number `index` of the message variant from its array.
template <typename Msg, size_t... I>
Msg read_alternative(size_t index, const msgpack::object& arr, std::index_sequence<I...>) {
  Msg out;
  const bool known =
      ((index == I ? (out.template emplace<I>(), get_fields(arr, fields(std::get<I>(out)), 1), true)
                   : false) ||
       ...);
  if (!known) fail("unknown message kind");
  return out;
}

template <typename Msg>
Decoded<Msg> decode_frame(std::string_view frame, uint8_t first_kind, const DecodeLimits& limits) {
  Decoded<Msg> out;
  if (frame.empty()) {
    out.error = "empty frame";
    return out;
  }
  // The two zeros are the limits for binary and extension data, for which get and as_value have no
  // case.
  const msgpack::unpack_limit lim(limits.max_array, limits.max_map, limits.max_text, 0, 0,
                                  limits.max_depth);
  // One zone per thread, emptied per frame: a decoded message costs no zone
  // allocation of its own (the objects only live until they are converted).
  thread_local msgpack::zone zone;
  // Emptied once per frame, so the objects of all its messages stay in the zone until this thread
  // decodes again.
  zone.clear();
  size_t offset = 0;
  try {
    while (offset < frame.size()) {
      // unpack moves offset past the object it read, which is what advances the loop to the next
      // message.
      const msgpack::object o =
          msgpack::unpack(zone, frame.data(), frame.size(), offset, nullptr, nullptr, lim);
      if (o.type != msgpack::type::ARRAY || o.via.array.size == 0)
        fail("a message must be a non-empty array");
      const msgpack::object& k = o.via.array.ptr[0];
      // Checked before narrowing, as 257 would otherwise pass for kind 1.
      if (k.type != msgpack::type::POSITIVE_INTEGER || k.via.u64 > 255)
        fail("a message must start with its kind number");
      const auto kind = static_cast<uint8_t>(k.via.u64);
      // In a server frame kind 66 gives index 2, while kind 3 lies below the base and is refused.
      if (kind < first_kind || static_cast<size_t>(kind - first_kind) >= std::variant_size_v<Msg>)
        fail("unknown message kind " + std::to_string(kind));
      // Puts the kind in front of a field error, as in "kind 65: expected a bool"; the new
      // exception goes to the outer handler.
      try {
        out.messages.push_back(read_alternative<Msg>(
            kind - first_kind, o, std::make_index_sequence<std::variant_size_v<Msg>>{}));
      } catch (const Malformed& e) {
        fail("kind " + std::to_string(kind) + ": " + e.what);
      }
    }
  } catch (const Malformed& e) {
    out.error = e.what;
  } catch (const msgpack::insufficient_bytes&) {
    // insufficient_bytes derives from std::exception, so this handler has to stand before the
    // general one.
    out.error = "truncated message";
  } catch (const std::exception& e) {
    out.error = std::string("malformed MessagePack: ") + e.what();
  }
  // One bad message discards the whole frame, including those decoded before it.
  if (!out.error.empty()) out.messages.clear();
  return out;
}

}  // namespace

// Appends without clearing out, so repeated calls build a frame of several messages.
void encode(const ClientMessage& msg, std::string& out) {
  encode_message(msg, kFirstClientKind, out);
}
void encode(const ServerMessage& msg, std::string& out) {
  encode_message(msg, kFirstServerKind, out);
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

// Writes an RpcEvent straight from its parts, which spares building the message and copying the
// calls. The 3 counts kind, sender and calls.
void encode_rpc_event(PlayerNumber sender, const std::vector<Call>& calls, std::string& out) {
  Sink sink{out};
  Packer p(sink);
  p.pack_array(3);
  p.pack_uint8(kFirstServerKind + index_of<ServerMessage, RpcEvent>());
  put(p, sender);
  put(p, calls);
}

// Taking pointers lets entries be gathered from several places without copying them. Each is
// dereferenced, so none may be null.
void encode_stream_event(const std::vector<const StreamEntry*>& entries, std::string& out) {
  Sink sink{out};
  Packer p(sink);
  p.pack_array(2);
  p.pack_uint8(kFirstServerKind + index_of<ServerMessage, StreamEvent>());
  p.pack_array(static_cast<uint32_t>(entries.size()));
  for (const StreamEntry* e : entries) put(p, *e);
}

// Must use the same sum as encode_message, so that the result equals the number on the wire.
uint8_t kind_of(const ClientMessage& msg) {
  return static_cast<uint8_t>(kFirstClientKind + msg.index());
}
uint8_t kind_of(const ServerMessage& msg) {
  return static_cast<uint8_t>(kFirstServerKind + msg.index());
}

Decoded<ClientMessage> decode_client_frame(std::string_view frame, const DecodeLimits& limits) {
  return decode_frame<ClientMessage>(frame, kFirstClientKind, limits);
}

Decoded<ServerMessage> decode_server_frame(std::string_view frame, const DecodeLimits& limits) {
  return decode_frame<ServerMessage>(frame, kFirstServerKind, limits);
}

}  // namespace platform::net
