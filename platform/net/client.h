// The game's client of the room service. One per engine; the game reaches it
// through NetClient::of(engine) (or NetBehaviour::net()). Everything runs on
// the main thread: the engine's poll reads the transport, applies the room's
// deliveries in order and sends the notifications.
//
// Notifications go to every active component of the loaded scene that
// implements NetCallbacks (NetBehaviour does), then to the listeners added
// with add_listener. The room state a client shows (players, master,
// objects) is always that of the part of the room's order it has applied.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/net/messages.h"
#include "platform/net/transport.h"

namespace platform::net {

class NetBehaviour;
class NetIdentity;

struct NetSettings {
  std::string server_address = "ws://127.0.0.1:7070";
  std::string app_id = "poker";
  int stream_rate = 10;  // state stream ticks per second
};

enum class ClientState {
  initial,
  connecting,
  connected_to_master,
  in_lobby,
  joining,
  in_room,
  disconnected,
};
const char* to_string(ClientState s);

struct NetPlayer {
  PlayerNumber number = 0;
  std::string name;
  bool is_local = false;
  friend bool operator==(const NetPlayer&, const NetPlayer&) = default;
};

struct RoomOptions {
  uint8_t max_players = 0;  // 0 or more than the service allows: the service's largest room
  Properties props;
  std::vector<std::string> lobby_props;
  bool visible = true;
  bool open = true;
};

using NetRoom = RoomSettings;

enum class NetEventKind {
  connected_to_master,
  joined_lobby,
  room_list_updated,
  room_created,
  room_joined,
  create_failed,
  join_failed,
  player_entered,
  player_left,
  master_switched,
  left_room,
  disconnected,
  connection_failed,
  request_refused,  // a creation, destruction, call unit, stream write or scene load
};
const char* to_string(NetEventKind k);

struct NetEvent {
  NetEventKind kind;
  int32_t code = 0;     // refusals
  std::string text;     // refusal text, or the cause of a disconnect or failed connection
  std::string address;  // connection_failed
  NetPlayer player;     // entered, left, new master
  int32_t request = 0;  // request_refused: which request (a RefusedRequest)
};

// Override what you need; all default to nothing.
class NetCallbacks {
 public:
  virtual ~NetCallbacks() = default;
  virtual void on_connected_to_master() {}
  virtual void on_joined_lobby() {}
  virtual void on_room_list_updated() {}
  virtual void on_created_room() {}
  virtual void on_joined_room() {}
  virtual void on_create_room_failed(int32_t /*code*/, const std::string& /*text*/) {}
  virtual void on_join_room_failed(int32_t /*code*/, const std::string& /*text*/) {}
  virtual void on_player_entered(const NetPlayer&) {}
  virtual void on_player_left(const NetPlayer&) {}
  virtual void on_master_switched(const NetPlayer& /*new_master*/) {}
  virtual void on_left_room() {}
  virtual void on_disconnected(const std::string& /*cause*/) {}
  virtual void on_connection_failed(const std::string& /*cause*/, const std::string& /*address*/) {}
  // The room refused something other than a creation or a join of a room;
  // what was refused had no effect on the others.
  virtual void on_request_refused(RefusedRequest /*request*/, int32_t /*code*/,
                                  const std::string& /*text*/) {}
};

// Who may send a remote call; checked once, at dispatch, against the room
// state the receiver has applied.
class SenderRule {
 public:
  static SenderRule anyone();
  static SenderRule master_client();
  static SenderRule check(std::function<bool(PlayerNumber sender)> allowed);
  bool allows(PlayerNumber sender, const class NetClient& client) const;

 private:
  enum Kind { any, master, custom } kind_ = any;
  std::function<bool(PlayerNumber)> check_;
};

// What a handler may take as its last parameter.
struct RpcInfo {
  PlayerNumber sender = 0;  // the local player's number for a call run at once
  bool local = false;
};

using TransportFactory = std::function<std::unique_ptr<Transport>()>;

class NetClient {
 public:
  NetClient(Engine& engine, TransportFactory transports, NetSettings settings = {});
  ~NetClient();
  NetClient(const NetClient&) = delete;
  NetClient& operator=(const NetClient&) = delete;

  // The client of an engine, or nullptr.
  static NetClient* of(Engine& engine);
  Engine& engine() const { return engine_; }

  // --- connection ---
  const NetSettings& settings() const { return settings_; }
  void set_settings(NetSettings s) { settings_ = std::move(s); }
  // Connects with the settings and a game version; only from initial or disconnected.
  bool connect(std::string game_version);
  void disconnect();
  ClientState state() const { return state_; }
  bool is_connected() const;  // connected to the service, in whatever state
  const std::string& game_version() const { return game_version_; }

  // --- lobby ---
  bool join_lobby();
  bool in_lobby() const { return state_ == ClientState::in_lobby; }
  const std::vector<RoomListEntry>& room_list() const { return room_list_; }
  int32_t player_count() const { return player_count_; }
  int32_t room_count() const { return room_count_; }

  // --- rooms ---
  bool create_room(std::string name, RoomOptions options);
  bool join_room(std::string name);
  // Asks to leave. Until the room confirms it (left_room), the client stays in
  // the room and applies what the room ordered before the leave, but sends it
  // nothing more.
  bool leave_room();
  bool leaving() const { return leaving_; }
  bool in_room() const { return state_ == ClientState::in_room; }
  const NetRoom* room() const { return in_room() ? &room_ : nullptr; }
  const Value* room_property(std::string_view name) const;

  // --- players ---
  // Bounded in length; reaches the others when in a room. False when too long
  // or not plain text (see plain_text in messages.h).
  bool set_player_name(std::string name);
  const std::string& player_name() const { return player_name_; }
  PlayerNumber local_number() const { return local_number_; }
  const std::vector<NetPlayer>& players() const { return players_; }  // join order
  const NetPlayer* find_player(PlayerNumber n) const;
  PlayerNumber master_number() const { return master_; }
  bool is_master() const { return in_room() && master_ == local_number_; }

  // --- networked objects ---
  // Builds the template at once, owned by the local player, mirrored on the
  // others and cached by the room for later joiners. nullptr outside a room.
  GameObject* instantiate(std::string_view template_name, Vec3 position = {});
  // Destroys an object this client owns, everywhere.
  bool destroy(GameObject& object);
  // The networked object with that id, if this client has it.
  NetIdentity* find_view(ViewId id);

  // --- synchronised scene loading ---
  void set_auto_sync_scene(bool on) { auto_sync_ = on; }
  bool auto_sync_scene() const { return auto_sync_; }
  // Loads a scene here; the master also makes the room load it everywhere.
  void load_scene_synced(std::string_view name);
  // Deliveries are held while a synchronised load is under way.
  bool holding_deliveries() const { return holding_; }

  // --- notifications for code that is not a scene component ---
  int add_listener(std::function<void(const NetEvent&)> fn);
  void remove_listener(int id);

  // --- used by NetBehaviour ---
  void send_unit(RpcMode mode, PlayerNumber target, std::vector<Call> calls);
  PlayerNumber owner_of(const NetIdentity& id) const;
  // The object being built by instantiate(), for behaviours asking during creation.
  const NetIdentity* building() const { return building_; }

  bool is_destroyed() const { return false; }  // for Engine::slot

 private:
  struct Inbound {
    std::optional<ServerMessage> msg;
    std::string closed_cause;  // set when the transport closed here
  };

  void poll();
  void read_transport();
  void dispatch_inbox();
  void apply(const ServerMessage& m);
  void apply_closed(const std::string& cause);
  void follow(const Redirect& m);
  void end_request();
  void drop_connection();
  void dispatch_unit(PlayerNumber sender, const std::vector<Call>& calls, bool local);
  void apply_stream(const StreamEntry& e);
  void stream_tick();
  void start_synced_load(const std::string& scene);
  void send(const ClientMessage& m);
  bool may_send_to_room(std::string_view what, std::string_view name) const;
  void emit(NetEvent e);
  void clear_room(bool destroy_objects);
  void rescan_scene_views();
  NetPlayer player_or_blank(PlayerNumber n) const;

  Engine& engine_;
  TransportFactory transports_;
  NetSettings settings_;
  std::shared_ptr<const void> life_ = std::make_shared<int>(0);
  std::unique_ptr<Transport> transport_;
  int poller_ = 0;
  int scene_listener_ = 0;

  ClientState state_ = ClientState::initial;
  ClientState state_before_request_ = ClientState::connected_to_master;
  bool opened_ = false;
  std::string game_version_;
  std::string player_name_;
  std::string closing_reason_;

  std::vector<RoomListEntry> room_list_;
  int32_t player_count_ = 0;
  int32_t room_count_ = 0;

  NetRoom room_;
  PlayerNumber local_number_ = 0;
  std::vector<NetPlayer> players_;
  PlayerNumber master_ = 0;

  std::map<ViewId, WeakRef<NetIdentity>> views_;
  std::map<ViewId, Values> last_sent_;
  ViewId next_view_seq_ = 1;
  const NetIdentity* building_ = nullptr;
  int64_t next_stream_step_ = 0;

  bool auto_sync_ = false;
  bool holding_ = false;
  bool in_poll_ = false;
  bool leaving_ = false;  // asked to leave; the room has not confirmed it yet
  // A creation or join under way, kept to ask again where a Redirect sends it.
  std::optional<ClientMessage> request_;
  int redirects_ = 0;          // followed for the request under way
  bool redirecting_ = false;   // connecting to, or saying Hello at, the node it names
  bool rejoin_lobby_ = false;  // the request came from the lobby: rejoin it there
  std::deque<Inbound> inbox_;
  std::vector<NetEvent> queued_events_;
  std::map<int, std::function<void(const NetEvent&)>> listeners_;
  int next_listener_ = 1;
};

}  // namespace platform::net
