// The room's single order as the property test reads it: merged from what
// each client's connection received. Every member receives the same joins,
// leaves, master changes and via-room calls in the same order, a newcomer
// from its join on, a crashed client up to its last poll; merged, they give
// the order of the room even across clients that come and go. Where nobody
// still playing received a stretch of it (all who did crashed), the merge
// starts again from the oldest client still playing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/net/codec.h"
#include "platform/net/messages.h"

namespace table::testing {

// What one client's connection carried apart from state streams: the room's
// deliveries it received, in order, and the service step by which the last
// frame it sent has been served.
struct OrderTap {
  int delay = 0;
  int64_t last_served = -1;
  std::vector<std::string> received;                   // described, for dumps
  std::vector<platform::net::ServerMessage> messages;  // the same, whole
  std::vector<std::string> sent;  // the calls of each unit it sent through the room, described
};

inline std::string describe(const platform::net::Value& v) {
  using namespace platform::net;
  if (auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (auto* f = std::get_if<float>(&v)) return std::to_string(*f);
  if (auto* s = std::get_if<std::string>(&v)) return '"' + *s + '"';
  return "absent";
}

inline std::string describe(const std::vector<platform::net::Call>& calls) {
  std::string s;
  for (auto& c : calls) {
    s += " " + c.method + (c.view == 1 ? "" : "@" + std::to_string(c.view)) + "(";
    for (size_t i = 0; i < c.args.size(); ++i) s += (i ? ", " : "") + describe(c.args[i]);
    s += ")";
  }
  return s;
}

inline std::string describe(const platform::net::ServerMessage& m) {
  using namespace platform::net;
  if (auto* j = std::get_if<Joined>(&m)) {
    std::string s = "Joined self " + std::to_string(j->self) + " master " +
                    std::to_string(j->master) + " players";
    for (auto& p : j->players) s += " " + std::to_string(p.number);
    return s;
  }
  if (auto* x = std::get_if<PlayerJoined>(&m))
    return "PlayerJoined " + std::to_string(x->player.number);
  if (auto* x = std::get_if<PlayerLeft>(&m)) return "PlayerLeft " + std::to_string(x->number);
  if (auto* x = std::get_if<MasterChanged>(&m)) return "MasterChanged " + std::to_string(x->number);
  if (auto* x = std::get_if<Instantiated>(&m))
    return "Instantiated " + std::to_string(x->view) + " of " + std::to_string(x->owner);
  if (auto* x = std::get_if<Destroyed>(&m)) return "Destroyed " + std::to_string(x->view);
  if (auto* x = std::get_if<RpcEvent>(&m))
    return "Rpc from " + std::to_string(x->sender) + ":" + describe(x->calls);
  if (auto* x = std::get_if<SceneLoad>(&m)) return "SceneLoad " + x->name;
  if (std::holds_alternative<LeftRoom>(m)) return "LeftRoom";
  return "kind " + std::to_string(kind_of(m));
}

class RoomOrder {
 public:
  struct Entry {
    platform::net::ServerMessage msg;
    std::string text;
  };

  void add(std::shared_ptr<OrderTap> tap) { taps_.push_back({std::move(tap)}); }

  // Merges what the taps received since the last call. False, with the two
  // versions in `error`, when two clients received different orders.
  bool update(std::string& error) {
    bool progress = true;
    while (progress) {
      progress = false;
      for (Tap& t : taps_) {
        if (!t.self && !read_joined(t)) continue;
        if (!t.anchored) {
          if (t.created && generation_ == 0 && !creator_seen_) {
            creator_seen_ = true;
            anchor(t, 0);
          } else if (auto it = joined_at_.find(t.self); it != joined_at_.end()) {
            anchor(t, it->second + 1);
          } else {
            continue;
          }
        }
        const auto& raw = t.tap->messages;
        while (t.raw < raw.size()) {
          const platform::net::ServerMessage& m = raw[t.raw++];
          if (!shared(m)) continue;
          std::string text = describe(m);
          if (t.next < entries_.size()) {
            if (entries_[t.next].text != text) {
              error = "the room's order differs between clients at " + std::to_string(t.next) +
                      ": " + entries_[t.next].text + " / " + text;
              return false;
            }
          } else {
            if (auto* j = std::get_if<platform::net::PlayerJoined>(&m))
              joined_at_[j->player.number] = entries_.size();
            entries_.push_back({m, std::move(text)});
          }
          ++t.next;
          progress = true;
        }
      }
    }
    return true;
  }

  // The player number of a tap, 0 before its connection joined a room.
  platform::net::PlayerNumber player_of(const OrderTap& tap) const {
    for (const Tap& t : taps_)
      if (t.tap.get() == &tap) return t.self;
    return 0;
  }
  // How many entries of the order the tap's client has received; 0 while unknown.
  size_t position(const OrderTap& tap) const {
    for (const Tap& t : taps_)
      if (t.tap.get() == &tap) return t.anchored ? t.next : 0;
    return 0;
  }
  bool anchored(const OrderTap& tap) const {
    for (const Tap& t : taps_)
      if (t.tap.get() == &tap) return t.anchored;
    return false;
  }

  // Starts the merge again from `tap`, whose join nobody still playing saw.
  // Returns the room as the tap's join showed it.
  const platform::net::Joined& restart_from(const OrderTap& tap) {
    ++generation_;
    entries_.clear();
    joined_at_.clear();
    for (Tap& t : taps_) {
      t.anchored = false;
      t.raw = t.after_joined;
    }
    for (Tap& t : taps_)
      if (t.tap.get() == &tap) {
        anchor(t, 0);
        return std::get<platform::net::Joined>(t.tap->messages[t.after_joined - 1]);
      }
    static const platform::net::Joined none;
    return none;
  }
  // Whether the tap had received a "SyncFirstTime" before its own master change.
  static bool synced_before_master(const OrderTap& tap, platform::net::PlayerNumber self) {
    for (auto& m : tap.messages) {
      if (auto* c = std::get_if<platform::net::MasterChanged>(&m); c && c->number == self)
        return false;
      if (auto* r = std::get_if<platform::net::RpcEvent>(&m))
        for (auto& call : r->calls)
          if (call.method == "SyncFirstTime") return true;
    }
    return false;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  int generation() const { return generation_; }

 private:
  struct Tap {
    std::shared_ptr<OrderTap> tap;
    platform::net::PlayerNumber self = 0;
    bool created = false;
    size_t after_joined = 0;  // raw index after the tap's Joined
    size_t raw = 0;           // next raw message to merge
    bool anchored = false;
    size_t next = 0;  // the entry index its next shared message must match
  };

  // Every member receives these, in the room's order; nothing else is shared
  // (a newcomer's Joined and replays, creations the creator made itself,
  // calls to one player, the leaver's own confirmation).
  static bool shared(const platform::net::ServerMessage& m) {
    using namespace platform::net;
    if (auto* r = std::get_if<RpcEvent>(&m)) {
      for (auto& c : r->calls)
        if (c.method == "SyncFirstTime") return false;
      return true;
    }
    return std::holds_alternative<PlayerJoined>(m) || std::holds_alternative<PlayerLeft>(m) ||
           std::holds_alternative<MasterChanged>(m);
  }

  static bool read_joined(Tap& t) {
    const auto& raw = t.tap->messages;
    for (size_t i = 0; i < raw.size(); ++i)
      if (auto* j = std::get_if<platform::net::Joined>(&raw[i])) {
        t.self = j->self;
        t.created = j->created;
        t.after_joined = t.raw = i + 1;
        return true;
      }
    return false;
  }

  void anchor(Tap& t, size_t at) {
    t.anchored = true;
    t.next = at;
  }

  std::vector<Tap> taps_;
  std::vector<Entry> entries_;
  std::map<platform::net::PlayerNumber, size_t> joined_at_;
  int generation_ = 0;
  bool creator_seen_ = false;
};

}  // namespace table::testing
