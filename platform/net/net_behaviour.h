// Networked components. A networked object carries a NetIdentity (its view
// id); the NetBehaviours on it and below it receive its remote calls and take
// part in its state stream.
//
//   class TableManager : public platform::net::NetBehaviour {
//     void on_created() override {
//       declare_rpc("ChangeTurn", &TableManager::ChangeTurn, SenderRule::check(...));
//       declare_rpc("syncPlayerList", &TableManager::syncPlayerList, SenderRule::master_client());
//     }
//     void ChangeTurn(int32_t amount, const RpcInfo& info);
//   };
//   rpc_all("ChangeTurn", 50);          // runs here at once, then on the others in send order
//   rpc_via_room("ChangeTurn", 50);     // runs everywhere, here too, in the room's order
//   rpc_to(player, "SyncFirstTime", a, b, std::nullopt);
//   send_unit(RpcMode::via_room, {call("syncPlayerList"), call("FirstTurn")});
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/net/client.h"
#include "platform/object.h"

namespace platform::net {

// The network id of an object; added by NetClient::instantiate, or by
// NetBehaviour::set_scene_view_id for objects of the scene itself.
class NetIdentity : public Component {
 public:
  NetIdentity(ViewId id, PlayerNumber creator, bool scene)
      : id_(id), creator_(creator), scene_(scene) {}
  ViewId id() const { return id_; }
  PlayerNumber creator() const { return creator_; }  // 0 for scene objects
  bool is_scene_object() const { return scene_; }

 private:
  ViewId id_;
  PlayerNumber creator_;
  bool scene_;
};

// --- argument conversion ---

inline Value to_value(bool v) {
  return v;
}
inline Value to_value(int32_t v) {
  return v;
}
inline Value to_value(float v) {
  return v;
}
inline Value to_value(const char* v) {
  return std::string(v);
}
inline Value to_value(std::string_view v) {
  return std::string(v);
}
inline Value to_value(const std::string& v) {
  return v;
}
inline Value to_value(std::string&& v) {
  return std::move(v);
}
inline Value to_value(std::nullopt_t) {
  return NoText{};
}
inline Value to_value(NoText) {
  return NoText{};
}
inline Value to_value(const std::optional<std::string>& v) {
  return v ? Value(*v) : Value(NoText{});
}
inline Value to_value(const Value& v) {
  return v;
}

// Reads a Value into a handler's parameter type (int32_t, bool, float,
// std::string); false on a type mismatch.
template <typename T>
struct ValueAs {
  static bool get(const Value& v, T& out) {
    if (auto* p = std::get_if<T>(&v)) return out = *p, true;
    return false;
  }
};
template <>
struct ValueAs<std::optional<std::string>> {
  static bool get(const Value& v, std::optional<std::string>& out) {
    if (auto* p = std::get_if<std::string>(&v)) return out = *p, true;
    if (std::holds_alternative<NoText>(v)) return out.reset(), true;
    return false;
  }
};

// The owner writes, every other client reads, value by value in the same order.
class StreamWriter {
 public:
  explicit StreamWriter(Values& out) : out_(out) {}
  template <typename T>
  void put(T&& v) {
    out_.push_back(to_value(std::forward<T>(v)));
  }

 private:
  Values& out_;
};

class StreamReader {
 public:
  explicit StreamReader(const Values& in) : in_(in) {}
  // False (and the target unchanged) when the value is missing or of another type.
  template <typename T>
  bool get(T& out) {
    if (pos_ >= in_.size()) return ok_ = false;
    T tmp{};
    if (!ValueAs<T>::get(in_[pos_], tmp)) return ok_ = false;
    ++pos_;
    out = std::move(tmp);
    return true;
  }
  bool ok() const { return ok_; }

 private:
  const Values& in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class NetBehaviour : public Behaviour, public NetCallbacks {
 public:
  // The engine's client (nullptr when the app made none).
  NetClient* net() const { return NetClient::of(engine()); }
  NetIdentity* identity() const;
  ViewId view_id() const;
  PlayerNumber owner_number() const;
  bool is_mine() const;
  bool is_scene_object() const;
  // Scene data: makes this object a networked scene object with a fixed id
  // (1 to kViewIdsPerPlayer - 1), owned by the master client.
  void set_scene_view_id(ViewId id);

  // Remote calls on this object.
  template <typename... A>
  void rpc_all(std::string_view method, A&&... args) {
    send_unit(RpcMode::all, {call(method, std::forward<A>(args)...)});
  }
  template <typename... A>
  void rpc_via_room(std::string_view method, A&&... args) {
    send_unit(RpcMode::via_room, {call(method, std::forward<A>(args)...)});
  }
  template <typename... A>
  void rpc_to(PlayerNumber player, std::string_view method, A&&... args) {
    send_unit(RpcMode::to_player, {call(method, std::forward<A>(args)...)}, player);
  }
  // Several calls (on this or other objects) delivered whole or not at all.
  void send_unit(RpcMode mode, std::vector<Call> calls, PlayerNumber target = 0);
  template <typename... A>
  Call call(std::string_view method, A&&... args) const {
    return Call{view_id(), std::string(method), Values{to_value(std::forward<A>(args))...}};
  }

  // State stream hooks: the owner writes at each stream tick, the others read.
  virtual void on_stream_write(StreamWriter&) {}
  virtual void on_stream_read(StreamReader&) {}

  // --- used by NetClient at dispatch ---
  struct RpcDecl {
    SenderRule rule;
    std::function<bool(const Values&)> accepts;
    std::function<void(NetBehaviour&, const Values&, const RpcInfo&)> invoke;
  };
  const RpcDecl* find_rpc(std::string_view method) const;

 protected:
  // Declares a remote method; handler parameters are int32_t, bool, float,
  // std::string, std::optional<std::string> (absent text), optionally
  // followed by const RpcInfo&. A call whose arguments do not match is dropped.
  template <typename T, typename... A>
  void declare_rpc(std::string name, void (T::*fn)(A...), SenderRule rule = SenderRule::anyone()) {
    static_assert(std::is_base_of_v<NetBehaviour, T>);
    using Params = std::tuple<std::decay_t<A>...>;
    constexpr size_t total = sizeof...(A);
    constexpr bool info = wants_info<Params, total>();
    constexpr size_t n = info ? total - 1 : total;
    RpcDecl d;
    d.rule = std::move(rule);
    d.accepts = [](const Values& v) {
      return v.size() == n && accepts_all<Params>(v, std::make_index_sequence<n>{});
    };
    d.invoke = [fn](NetBehaviour& self, const Values& v, const RpcInfo& ri) {
      invoke_with<T, Params, info>(static_cast<T&>(self), fn, v, ri, std::make_index_sequence<n>{});
    };
    rpcs_[std::move(name)] = std::move(d);
  }

 private:
  template <typename Params, size_t total>
  static constexpr bool wants_info() {
    if constexpr (total == 0)
      return false;
    else
      return std::is_same_v<std::tuple_element_t<total - 1, Params>, RpcInfo>;
  }
  template <typename Params, size_t... I>
  static bool accepts_all(const Values& v, std::index_sequence<I...>) {
    return (... && [&] {
      std::tuple_element_t<I, Params> tmp{};
      return ValueAs<std::tuple_element_t<I, Params>>::get(v[I], tmp);
    }());
  }
  template <typename T, typename Params, bool info, typename Fn, size_t... I>
  static void invoke_with(T& self, Fn fn, const Values& v, const RpcInfo& ri,
                          std::index_sequence<I...>) {
    std::tuple<std::tuple_element_t<I, Params>...> args;
    (ValueAs<std::tuple_element_t<I, Params>>::get(v[I], std::get<I>(args)), ...);
    if constexpr (info)
      (self.*fn)(std::get<I>(args)..., ri);
    else
      (self.*fn)(std::get<I>(args)...);
  }

  std::map<std::string, RpcDecl, std::less<>> rpcs_;
};

}  // namespace platform::net
