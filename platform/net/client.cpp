/*
 * Runs the client side of a networked room over a transport and mirrors objects, remote calls and
 * value streams between players. The engine calls poll(), which delivers queued events, decodes
 * frames into inbox_, applies them in arrival order and then streams this client's own objects.
 * Requests such as create_room() just send a message and change state_; the answer comes later
 * through apply(). A synced scene load sets holding_, which stops inbox_ until the scene is there.
 * Results reach NetCallbacks components and listeners through emit(), during a poll.
 */
#include "platform/net/client.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/net/codec.h"
#include "platform/net/net_behaviour.h"

namespace platform::net {

namespace {

constexpr size_t kMaxPlayerName = 32;  // the room service's default bound
// Redirects one creation or join may follow (nodes agree on where a room is,
// so more means rooms coming and going under its feet).
constexpr int kMaxRedirects = 3;

// Merges several lambdas into one visitor for std::visit. A ServerMessage kind that no lambda
// accepts fails to compile, so a new kind has to be handled in apply().
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

const char* to_string(ClientState s) {
  switch (s) {
    case ClientState::initial:
      return "initial";
    case ClientState::connecting:
      return "connecting";
    case ClientState::connected_to_master:
      return "connected to master";
    case ClientState::in_lobby:
      return "in lobby";
    case ClientState::joining:
      return "joining";
    case ClientState::in_room:
      return "in room";
    case ClientState::disconnected:
      return "disconnected";
  }
  return "?";
}

const char* to_string(NetEventKind k) {
  switch (k) {
    case NetEventKind::connected_to_master:
      return "connected to master";
    case NetEventKind::joined_lobby:
      return "joined lobby";
    case NetEventKind::room_list_updated:
      return "room list updated";
    case NetEventKind::room_created:
      return "room created";
    case NetEventKind::room_joined:
      return "room joined";
    case NetEventKind::create_failed:
      return "create failed";
    case NetEventKind::join_failed:
      return "join failed";
    case NetEventKind::player_entered:
      return "player entered";
    case NetEventKind::player_left:
      return "player left";
    case NetEventKind::master_switched:
      return "master switched";
    case NetEventKind::left_room:
      return "left room";
    case NetEventKind::disconnected:
      return "disconnected";
    case NetEventKind::connection_failed:
      return "connection failed";
    case NetEventKind::request_refused:
      return "request refused";
  }
  return "?";
}

// --- SenderRule ---

SenderRule SenderRule::anyone() {
  return {};
}
SenderRule SenderRule::master_client() {
  SenderRule r;
  r.kind_ = master;
  return r;
}
SenderRule SenderRule::check(std::function<bool(PlayerNumber)> allowed) {
  SenderRule r;
  r.kind_ = custom;
  r.check_ = std::move(allowed);
  return r;
}
bool SenderRule::allows(PlayerNumber sender, const NetClient& client) const {
  switch (kind_) {
    case any:
      return true;
    case master:
      // Outside a room master_number() is 0, so without the first test a sender of 0 would pass as
      // the master.
      return sender != 0 && sender == client.master_number();
    case custom:
      // A rule made from an empty function refuses everyone; calling that function would throw.
      return check_ && check_(sender);
  }
  return false;
}

// --- NetClient ---

NetClient::NetClient(Engine& engine, TransportFactory transports, NetSettings settings)
    : engine_(engine), transports_(std::move(transports)), settings_(std::move(settings)) {
  // The engine's slot holds a weak reference, which of() reads to find the client. The poller and
  // the scene listener below capture this, so the destructor has to remove both.
  engine_.slot<NetClient>() = WeakRef<NetClient>(this, life_);
  poller_ = engine_.add_poller([this] { poll(); });
  scene_listener_ = engine_.add_scene_loaded_listener([this](Scene&) {
    // With two loads in a row the hold outlasts the first one: it ends when a scene has loaded and
    // no further load is pending.
    if (holding_ && !engine_.scene_load_pending()) holding_ = false;
  });
}

NetClient::~NetClient() {
  engine_.remove_poller(poller_);
  engine_.remove_scene_loaded_listener(scene_listener_);
  if (transport_) transport_->close();
  engine_.slot<NetClient>().reset();
}

NetClient* NetClient::of(Engine& engine) {
  return engine.slot<NetClient>().get();
}

bool NetClient::is_connected() const {
  return state_ != ClientState::initial && state_ != ClientState::connecting &&
         state_ != ClientState::disconnected;
}

// True means that the attempt has begun, not that it worked. The outcome follows as
// connected_to_master once the Welcome is applied, or as connection_failed. Leftovers of an
// earlier connection are cleared before the transport opens.
bool NetClient::connect(std::string game_version) {
  if (state_ != ClientState::initial && state_ != ClientState::disconnected) {
    log_warning("net: connect ignored while {}", to_string(state_));
    return false;
  }
  game_version_ = std::move(game_version);
  transport_ = transports_ ? transports_() : nullptr;
  if (!transport_) {
    state_ = ClientState::disconnected;
    emit({NetEventKind::connection_failed, 0, "no transport", settings_.server_address, {}});
    return false;
  }
  state_ = ClientState::connecting;
  // apply_closed() reads this flag to tell a connection that never came up from one that dropped.
  opened_ = false;
  end_request();
  closing_reason_.clear();
  inbox_.clear();
  transport_->open(settings_.server_address);
  return true;
}

// Brings the client back to a state from which connect() works. It emits nothing; disconnect() and
// apply_closed() do that afterwards with their own reason.
void NetClient::drop_connection() {
  if (transport_) transport_->close();
  transport_.reset();
  inbox_.clear();
  // A hold left over from a scene load would block the inbox of the next connection.
  holding_ = false;
  leaving_ = false;
  clear_room(true);
  state_ = ClientState::disconnected;
}

void NetClient::disconnect() {
  // Without a transport there is nothing to end, so a second call emits no second event.
  if (!transport_) return;
  drop_connection();
  emit({NetEventKind::disconnected, 0, "disconnected by the client", {}, {}});
}

bool NetClient::join_lobby() {
  if (state_ != ClientState::connected_to_master) {
    log_warning("net: cannot join the lobby while {}", to_string(state_));
    return false;
  }
  send(JoinLobby{});
  return true;
}

bool NetClient::create_room(std::string name, RoomOptions o) {
  if (state_ != ClientState::connected_to_master && state_ != ClientState::in_lobby) {
    log_warning("net: cannot create a room while {}", to_string(state_));
    return false;
  }
  // A refusal puts the client back where it asked from, either the lobby or the master.
  state_before_request_ = state_;
  state_ = ClientState::joining;
  // Kept after sending, because a redirect makes the client send the same request again to another
  // node.
  request_ = CreateRoom{std::move(name),          o.max_players, std::move(o.props),
                        std::move(o.lobby_props), o.visible,     o.open};
  redirects_ = 0;
  send(*request_);
  return true;
}

bool NetClient::join_room(std::string name) {
  if (state_ != ClientState::connected_to_master && state_ != ClientState::in_lobby) {
    log_warning("net: cannot join a room while {}", to_string(state_));
    return false;
  }
  state_before_request_ = state_;
  state_ = ClientState::joining;
  request_ = JoinRoom{std::move(name)};
  redirects_ = 0;
  send(*request_);
  return true;
}

// state_ stays in_room until LeftRoom is applied, so in_room() is still true meanwhile. A second
// call in that time returns false and sends nothing.
bool NetClient::leave_room() {
  if (state_ != ClientState::in_room || leaving_) return false;
  send(LeaveRoom{});
  // The room still orders things before the leave, and they concern this
  // client: they are applied until the room confirms it (LeftRoom).
  leaving_ = true;
  return true;
}

// The common gate for object creation, destruction and remote calls. What it refuses is logged and
// dropped, not kept for later.
bool NetClient::may_send_to_room(std::string_view what, std::string_view name) const {
  if (!in_room()) {
    log_warning("net: {} '{}' dropped outside a room", what, name);
    return false;
  }
  // After the leave request the room would take anything more as outside a room.
  if (leaving_) {
    log_debug("net: {} '{}' dropped: leaving the room", what, name);
    return false;
  }
  return true;
}

// The result points into room_, which the next join or clear_room() replaces, so callers must not
// keep it. Null stands both for a missing property and for being outside a room.
const Value* NetClient::room_property(std::string_view name) const {
  if (!in_room()) return nullptr;
  auto it = room_.props.find(name);
  return it == room_.props.end() ? nullptr : &it->second;
}

bool NetClient::set_player_name(std::string name) {
  // The limit counts bytes, not characters: eleven characters of three bytes make 33 and are
  // refused.
  if (name.size() > kMaxPlayerName) {
    log_warning("net: player name longer than {} bytes refused", kMaxPlayerName);
    return false;
  }
  if (!plain_text(name)) {
    log_warning("net: player name that is not plain UTF-8 text refused");
    return false;
  }
  player_name_ = std::move(name);
  for (auto& p : players_)
    if (p.is_local) p.name = player_name_;
  // Before the transport has opened nothing needs sending, as the Hello message will carry the new
  // name.
  if (transport_ && opened_) send(SetName{player_name_});
  return true;
}

const NetPlayer* NetClient::find_player(PlayerNumber n) const {
  for (auto& p : players_)
    if (p.number == n) return &p;
  return nullptr;
}

// Lets an event carry a player who is not in the list: the number is kept and the name stays
// empty.
NetPlayer NetClient::player_or_blank(PlayerNumber n) const {
  if (const NetPlayer* p = find_player(n)) return *p;
  return NetPlayer{n, {}, n == local_number_};
}

GameObject* NetClient::instantiate(std::string_view template_name, Vec3 position) {
  if (!in_room()) {
    log_error("net: cannot create '{}' outside a room", template_name);
    return nullptr;
  }
  if (!may_send_to_room("creation of", template_name)) return nullptr;
  if (!engine_.has_template(template_name)) {
    log_error("net: no template named '{}'", template_name);
    return nullptr;
  }
  if (next_view_seq_ >= kViewIdsPerPlayer) {
    log_error("net: no object ids left for player {}", local_number_);
    return nullptr;
  }
  // Gives each player a range of ids of its own, so clients can number objects without asking the
  // room. If kViewIdsPerPlayer were 1000, player 3 would hand out 3001 to 3999, as the sequence
  // starts at 1 on joining and the check above stops it at 1000.
  const ViewId id = local_number_ * kViewIdsPerPlayer + next_view_seq_++;
  NetIdentity pending(id, local_number_, false);
  // The identity component is added after the engine has built the object, yet behaviours may ask
  // for their id or owner while it is being built. view_id() and owner_number() then answer from
  // this temporary one. The pointer must be reset before pending goes out of scope.
  building_ = &pending;
  GameObject* obj = engine_.instantiate(template_name, nullptr, position);
  building_ = nullptr;
  if (!obj) return nullptr;
  // views_ holds weak references, so an object destroyed elsewhere leaves an entry that tests
  // false instead of a dangling pointer.
  views_[id] = obj->add_component<NetIdentity>(id, local_number_, false).ref<NetIdentity>();
  send(Instantiate{id, std::string(template_name), position.x, position.y, position.z});
  return obj;
}

bool NetClient::destroy(GameObject& object) {
  NetIdentity* id = object.get_component<NetIdentity>();
  // Scene objects are refused even for the master, who owns them; this call is for objects that
  // this client created.
  if (!id || id->is_scene_object() || owner_of(*id) != local_number_ || !in_room()) {
    log_warning("net: '{}' is not a networked object of this client", object.name());
    return false;
  }
  if (!may_send_to_room("destruction of", object.name())) return false;
  // The id is read for the message and for views_ before the engine destroys the object that holds
  // it.
  send(Destroy{id->id()});
  views_.erase(id->id());
  engine_.destroy(object);
  return true;
}

// Scene objects are registered lazily: a miss on a scene id triggers one rescan of the tree and a
// second lookup. Other ids get into views_ when their object is created, so a miss on them is
// final.
NetIdentity* NetClient::find_view(ViewId id) {
  auto it = views_.find(id);
  if (it != views_.end() && it->second) return it->second.get();
  if (is_scene_view(id)) {
    rescan_scene_views();
    it = views_.find(id);
    if (it != views_.end() && it->second) return it->second.get();
  }
  return nullptr;
}

void NetClient::rescan_scene_views() {
  // Drops entries whose object is gone, then adds the scene objects found in the current tree. If
  // two of them share an id, the one visited later takes the entry.
  std::erase_if(views_, [](auto& kv) { return !kv.second; });
  if (!engine_.scene()) return;
  for (NetIdentity* id : engine_.scene()->root().get_components_in_children<NetIdentity>(true))
    if (id->is_scene_object() && !id->is_destroyed()) views_[id->id()] = id->ref<NetIdentity>();
}

PlayerNumber NetClient::owner_of(const NetIdentity& id) const {
  // The owner of a scene object is worked out from the current master, so a change of master moves
  // all of them at once with nothing to update.
  return id.is_scene_object() ? master_ : id.creator();
}

void NetClient::load_scene_synced(std::string_view name) {
  if (engine_.scene_index(name) < 0) {
    log_error("net: no scene named '{}' to load", name);
    return;
  }
  // The master tells the room about the load; any other client loads the scene just for itself.
  // The name was checked above, so a scene missing here is not announced.
  if (is_master() && !leaving_) send(LoadScene{std::string(name)});
  start_synced_load(std::string(name));
}

void NetClient::start_synced_load(const std::string& scene) {
  // Has to come before holding_ is set: with no load started, no loaded scene would clear the hold
  // and the inbox would stand still.
  if (engine_.scene_index(scene) < 0) {
    log_error("net: the room's scene '{}' is not in this build", scene);
    return;
  }
  holding_ = true;  // before the load: a load outside a frame completes inside this call
  engine_.load_scene(scene);
}

int NetClient::add_listener(std::function<void(const NetEvent&)> fn) {
  const int id = next_listener_++;
  listeners_[id] = std::move(fn);
  return id;
}
void NetClient::remove_listener(int id) {
  listeners_.erase(id);
}

void NetClient::send(const ClientMessage& m) {
  if (!transport_) return;
  transport_->send(encode(m));
}

void NetClient::send_unit(RpcMode mode, PlayerNumber target, std::vector<Call> calls) {
  // The name for the log is read from the first call, so an empty list needs its own case even
  // though it is rejected on the next line.
  if (!may_send_to_room("call", calls.empty() ? std::string_view() : calls[0].method)) return;
  if (calls.empty()) return;
  // In this mode the sender runs the calls at once, marked as local. That must precede the send,
  // which moves the calls away.
  if (mode == RpcMode::all) dispatch_unit(local_number_, calls, true);
  send(Rpc{mode, target, std::move(calls)});
}

// --- poll ---

void NetClient::poll() {
  // While this is set, emit() delivers at once. Events queued since the last poll go out first,
  // ahead of whatever is read now.
  in_poll_ = true;
  auto events = std::exchange(queued_events_, {});
  for (auto& e : events) emit(std::move(e));
  read_transport();
  dispatch_inbox();
  // Streaming pauses during a scene load, and stops as soon as the client has asked to leave.
  if (in_room() && !leaving_ && !holding_) stream_tick();
  in_poll_ = false;
}

void NetClient::read_transport() {
  if (!transport_) return;
  TransportEvent ev;
  while (transport_ && transport_->poll(ev)) {
    switch (ev.kind) {
      case TransportEvent::opened:
        opened_ = true;
        send(Hello{settings_.app_id, game_version_, player_name_});
        if (redirecting_ && request_) {
          // The whole way in at once: the node answers them in order.
          send(Forwarded{});
          // The client asked from the lobby, so it enters the lobby of the new node too. A refusal
          // there can then restore in_lobby truthfully.
          if (rejoin_lobby_) send(JoinLobby{});
          send(*request_);
        }
        break;
      case TransportEvent::frame: {
        auto d = decode_server_frame(ev.data);
        if (!d.ok()) {
          log_error("net: malformed data from the room service: {}", d.error);
          transport_->close();
          // An entry without a message marks the end of the connection. It queues behind the
          // messages already decoded, so those are applied first. Nothing from the malformed frame
          // itself is queued.
          inbox_.push_back({std::nullopt, "malformed data from the room service"});
          return;
        }
        for (auto& m : d.messages) inbox_.push_back({std::move(m), {}});
        break;
      }
      case TransportEvent::closed:
      case TransportEvent::failed:
        inbox_.push_back({std::nullopt, ev.data.empty() ? "connection closed" : ev.data});
        return;
    }
  }
}

void NetClient::dispatch_inbox() {
  // The hold is tested again after each message. If a SceneLoad is followed by an Instantiated,
  // the loop stops after the first and the object waits for the new scene; otherwise it would be
  // built in the old one.
  while (!inbox_.empty() && !holding_) {
    // Moved out before it is handled, because handling may clear inbox_, as follow() and
    // drop_connection() do.
    Inbound in = std::move(inbox_.front());
    inbox_.pop_front();
    if (in.msg) {
      apply(*in.msg);
    } else {
      apply_closed(in.closed_cause);
      return;
    }
  }
}

// Three outcomes: a redirect whose node never opened counts as disconnected, a first connection
// that never opened as connection_failed, and one that had opened as disconnected. Events go out
// after the cleanup, so a handler may call connect() again straight away.
void NetClient::apply_closed(const std::string& cause) {
  const bool was_open = opened_;
  // Copied now because end_request() below clears it.
  const bool redirected = redirecting_;
  drop_connection();
  end_request();
  if (redirected && !was_open) {
    // Connected to the service all along as far as the game knows: a drop.
    log_warning("net: the room's node could not be reached: {}", cause);
    emit({NetEventKind::disconnected, 0, "the room's node could not be reached: " + cause, {}, {}});
  } else if (!was_open) {
    log_warning("net: connection to {} failed: {}", settings_.server_address, cause);
    emit({NetEventKind::connection_failed, 0, cause, settings_.server_address, {}});
  } else {
    // A reason announced by the service in a Closing message takes precedence over the transport's
    // own cause.
    const std::string why = closing_reason_.empty() ? cause : closing_reason_;
    log_warning("net: disconnected: {}", why);
    emit({NetEventKind::disconnected, 0, why, {}, {}});
  }
}

// Must run once a request is settled. A redirecting_ left set would make apply() swallow the next
// Welcome, and the client would not reach connected_to_master.
void NetClient::end_request() {
  request_.reset();
  redirects_ = 0;
  redirecting_ = false;
  rejoin_lobby_ = false;
}

// Another node carries the request out: connect there and ask again. The
// game sees none of it (no disconnect, no second welcome), only a later answer.
void NetClient::follow(const Redirect& m) {
  // A redirect makes sense just as the answer to a creation or join still waiting. The pending
  // request is also what gets sent again.
  if (state_ != ClientState::joining || !request_ || leaving_) {
    log_warning("net: redirect to {} ignored while {}", m.address, to_string(state_));
    return;
  }
  const bool create = std::holds_alternative<CreateRoom>(*request_);
  // Counted before the comparison: with a limit of 3 the first three redirects are followed and
  // the fourth gives up. The client then returns to its earlier state on the connection it has,
  // and the game gets an ordinary failure.
  if (++redirects_ > kMaxRedirects) {
    const RefusalCode code = create ? RefusalCode::bad_request : RefusalCode::no_such_room;
    log_warning("net: {} given up after {} redirects", create ? "room creation" : "room join",
                kMaxRedirects);
    state_ = state_before_request_;
    end_request();
    emit({create ? NetEventKind::create_failed : NetEventKind::join_failed,
          static_cast<int32_t>(code),
          refusal_text(code),
          {},
          {}});
    return;
  }
  log_debug("net: {} carried out at {}", create ? "room creation" : "room join", m.address);
  // Closes the transport directly instead of through drop_connection(), which would set the state
  // to disconnected and lose the joining state that the new node's answer needs.
  if (transport_) transport_->close();
  inbox_.clear();  // the rest came from the node left behind
  transport_ = transports_ ? transports_() : nullptr;
  opened_ = false;
  redirecting_ = true;
  rejoin_lobby_ = state_before_request_ == ClientState::in_lobby;
  closing_reason_.clear();
  if (!transport_) {
    // dispatch_inbox() picks this entry up next. With redirecting_ set and opened_ false,
    // apply_closed() then reports a disconnect.
    inbox_.push_back({std::nullopt, "no transport"});
    return;
  }
  transport_->open(m.address);
}

void NetClient::apply(const ServerMessage& msg) {
  std::visit(Overloaded{
                 [&](const Welcome&) {
                   if (redirecting_) return;  // the node a redirect reached
                   state_ = ClientState::connected_to_master;
                   emit({NetEventKind::connected_to_master, 0, {}, {}, {}});
                 },
                 [&](const LobbyJoined&) {
                   // Staying in joining keeps the request alive: follow() ignores a further
                   // redirect in any other state.
                   if (redirecting_ && state_ == ClientState::joining) return;
                   state_ = ClientState::in_lobby;
                   emit({NetEventKind::joined_lobby, 0, {}, {}, {}});
                 },
                 [&](const RoomList& m) {
                   room_list_ = m.rooms;
                   player_count_ = m.player_count;
                   room_count_ = m.room_count;
                   emit({NetEventKind::room_list_updated, 0, {}, {}, {}});
                 },
                 [&](const Refused& m) {
                   const bool create = m.request == RefusedRequest::create;
                   // Refusals of other requests are reported with their kind and leave state_ and
                   // a pending creation or join alone.
                   if (!create && m.request != RefusedRequest::join) {
                     log_warning("net: {} refused ({}): {}", refused_request_name(m.request),
                                 m.code, m.text);
                     emit({NetEventKind::request_refused,
                           m.code,
                           m.text,
                           {},
                           {},
                           static_cast<int32_t>(m.request)});
                     return;
                   }
                   // State and request are settled before the event, so a handler can try again at
                   // once.
                   if (state_ == ClientState::joining) state_ = state_before_request_;
                   end_request();
                   log_warning("net: {} refused ({}): {}", refused_request_name(m.request), m.code,
                               m.text);
                   emit({create ? NetEventKind::create_failed : NetEventKind::join_failed,
                         m.code,
                         m.text,
                         {},
                         {}});
                 },
                 [&](const Joined& m) {
                   // The room, the players and the numbers are all in place before the events
                   // below, as handlers may query them or create objects. The creator gets
                   // room_created first and room_joined after it.
                   end_request();
                   room_ = m;
                   local_number_ = m.self;
                   players_.clear();
                   for (auto& p : m.players)
                     players_.push_back({p.number, p.name, p.number == m.self});
                   master_ = m.master;
                   next_view_seq_ = 1;
                   last_sent_.clear();
                   state_ = ClientState::in_room;
                   next_stream_step_ = engine_.step_count();
                   if (m.created) emit({NetEventKind::room_created, 0, {}, {}, {}});
                   emit({NetEventKind::room_joined, 0, {}, {}, {}});
                   // in_room() is asked again because a handler of the events above may have
                   // disconnected. A scene that is already loaded is not loaded a second time.
                   if (auto_sync_ && m.scene && in_room() &&
                       (!engine_.scene() || engine_.scene()->name() != *m.scene))
                     start_synced_load(*m.scene);
                 },
                 [&](const PlayerJoined& m) {
                   players_.push_back({m.player.number, m.player.name, false});
                   emit({NetEventKind::player_entered, 0, {}, {}, players_.back()});
                 },
                 [&](const PlayerLeft& m) {
                   // Copied before the erase, so that the event can still name the player who
                   // left.
                   NetPlayer gone = player_or_blank(m.number);
                   std::erase_if(players_,
                                 [&](const NetPlayer& p) { return p.number == m.number; });
                   emit({NetEventKind::player_left, 0, {}, {}, gone});
                 },
                 [&](const MasterChanged& m) {
                   master_ = m.number;
                   emit({NetEventKind::master_switched, 0, {}, {}, player_or_blank(m.number)});
                 },
                 [&](const PlayerRenamed& m) {
                   for (auto& p : players_)
                     if (p.number == m.player.number) p.name = m.player.name;
                 },
                 [&](const Instantiated& m) {
                   if (!engine_.scene())
                     return log_error("net: object '{}' arrived without a scene", m.template_name);
                   if (!engine_.has_template(m.template_name))
                     return log_error("net: no template named '{}' for object {}", m.template_name,
                                      m.view);
                   // As in instantiate(), a temporary identity answers for the object while it is
                   // being built; here the id and owner come from the message.
                   NetIdentity pending(m.view, m.owner, false);
                   building_ = &pending;
                   GameObject* obj = engine_.instantiate(m.template_name, nullptr, {m.x, m.y, m.z});
                   building_ = nullptr;
                   if (obj)
                     views_[m.view] =
                         obj->add_component<NetIdentity>(m.view, m.owner, false).ref<NetIdentity>();
                 },
                 [&](const Destroyed& m) {
                   auto it = views_.find(m.view);
                   if (it == views_.end()) return;
                   if (NetIdentity* id = it->second.get()) engine_.destroy(id->game_object());
                   views_.erase(it);
                 },
                 [&](const RpcEvent& m) { dispatch_unit(m.sender, m.calls, false); },
                 [&](const StreamEvent& m) {
                   for (auto& e : m.entries) apply_stream(e);
                 },
                 [&](const SceneLoad& m) {
                   if (auto_sync_) start_synced_load(m.name);
                 },
                 [&](const LeftRoom&) {
                   // Without a leave request of its own the client ignores this message. Otherwise
                   // it lands at the master, not in the lobby, and two events tell the game so in
                   // that order.
                   if (!leaving_) return;
                   leaving_ = false;
                   clear_room(true);
                   state_ = ClientState::connected_to_master;
                   emit({NetEventKind::left_room, 0, {}, {}, {}});
                   emit({NetEventKind::connected_to_master, 0, {}, {}, {}});
                 },
                 [&](const Closing& m) { closing_reason_ = m.reason; },
                 [&](const Redirect& m) { follow(m); },
             },
             msg);
}

// Runs a unit of calls all or nothing: the first pass finds and checks every target, the second
// invokes them. If the third of three calls has bad arguments, the first two do not run either.
void NetClient::dispatch_unit(PlayerNumber sender, const std::vector<Call>& calls, bool local) {
  struct Target {
    WeakRef<NetBehaviour> behaviour;
    const NetBehaviour::RpcDecl* decl;
  };
  std::vector<Target> targets;
  for (auto& c : calls) {
    NetIdentity* id = find_view(c.view);
    const NetBehaviour::RpcDecl* decl = nullptr;
    NetBehaviour* target = nullptr;
    // The first live behaviour at or below the object that declares the method takes the call, so
    // the same name on a later one is shadowed.
    if (id)
      for (NetBehaviour* b : id->game_object().get_components_in_children<NetBehaviour>(true))
        if (!b->is_destroyed() && (decl = b->find_rpc(c.method))) {
          target = b;
          break;
        }
    if (!target) {
      log_warning("net: call '{}' on object {} from player {} dropped: unknown method", c.method,
                  c.view, sender);
      return;
    }
    // Calls that run locally pass the same check with this client's own number as sender, so a
    // master-only method is also refused to a sender who is not the master.
    if (!decl->rule.allows(sender, *this)) {
      log_warning("net: call '{}' on object {} from player {} dropped: sender not allowed",
                  c.method, c.view, sender);
      return;
    }
    if (!decl->accepts(c.args)) {
      log_warning("net: call '{}' on object {} from player {} dropped: bad arguments", c.method,
                  c.view, sender);
      return;
    }
    targets.push_back({target->ref<NetBehaviour>(), decl});
  }
  const RpcInfo info{sender, local};
  for (size_t i = 0; i < calls.size(); ++i) {
    NetBehaviour* b = targets[i].behaviour.get();
    if (!b) continue;  // an earlier call of the unit destroyed it
    const NetBehaviour::RpcDecl* decl = b->find_rpc(calls[i].method);
    if (decl) decl->invoke(*b, calls[i].args, info);
  }
}

void NetClient::apply_stream(const StreamEntry& e) {
  NetIdentity* id = find_view(e.view);
  // The owner's own values are the reference, so an entry for an object this client owns is
  // ignored.
  if (!id || owner_of(*id) == local_number_) return;
  StreamReader r(e.values);
  // The behaviours share one reader and take their values in turn. They must read in the same
  // order and number as on_stream_write() wrote them on the owner's side.
  for (NetBehaviour* b : id->game_object().get_components_in_children<NetBehaviour>(true))
    if (!b->is_destroyed()) b->on_stream_read(r);
  if (!r.ok()) log_warning("net: stream of object {} did not match its readers", e.view);
}

void NetClient::stream_tick() {
  if (engine_.step_count() < next_stream_step_) return;
  const int rate = settings_.stream_rate > 0 ? settings_.stream_rate : 10;
  // A rate of 10 gives the steps for 0.1 seconds. The minimum of 1 means that a rate above the
  // engine's own still sends at most once per step.
  next_stream_step_ = engine_.step_count() + std::max<int64_t>(1, engine_.steps_for(1.0 / rate));
  // Registers scene objects before the loop, since the master has to stream those as well.
  rescan_scene_views();
  StreamWrite w;
  for (auto& [view, ref] : views_) {
    NetIdentity* id = ref.get();
    if (!id || owner_of(*id) != local_number_) continue;
    Values values;
    StreamWriter writer(values);
    for (NetBehaviour* b : id->game_object().get_components_in_children<NetBehaviour>(true))
      if (!b->is_destroyed()) b->on_stream_write(writer);
    if (values.empty()) continue;
    // Remembers the last values sent per object. If {1, 2} went out, an equal {1, 2} is skipped
    // next time, while {1, 3} sends the whole list again. A first entry goes out regardless, and
    // joining a room clears the memory.
    auto [it, fresh] = last_sent_.try_emplace(view);
    if (!fresh && it->second == values) continue;  // unchanged: nothing to send
    it->second = values;
    w.entries.push_back({view, std::move(values)});
  }
  if (!w.entries.empty()) send(w);
}

// Networked objects go with the room, while scene objects stay because they belong to the scene.
// The numbers return to 0, which stands for no player.
void NetClient::clear_room(bool destroy_objects) {
  if (destroy_objects) {
    for (auto& [view, ref] : views_)
      if (NetIdentity* id = ref.get(); id && !id->is_scene_object())
        engine_.destroy(id->game_object());
  }
  views_.clear();
  last_sent_.clear();
  players_.clear();
  master_ = 0;
  local_number_ = 0;
  room_ = {};
}

void NetClient::emit(NetEvent e) {
  // Notifications reach the game only from the engine's poll.
  if (!in_poll_) {
    // An event raised by a direct call from the game, such as disconnect(), waits here for the
    // start of the next poll.
    queued_events_.push_back(std::move(e));
    return;
  }
  // Scene components first, in tree order; each checked again before its turn.
  std::vector<WeakRef<Behaviour>> targets;
  if (engine_.scene())
    for (Behaviour* b : engine_.scene()->root().get_components_in_children<Behaviour>())
      if (dynamic_cast<NetCallbacks*>(b) && b->created()) targets.push_back(b->ref<Behaviour>());
  for (auto& t : targets) {
    Behaviour* b = t.get();
    if (!b || !b->game_object().active_in_hierarchy()) continue;
    auto* cb = dynamic_cast<NetCallbacks*>(b);
    switch (e.kind) {
      case NetEventKind::connected_to_master:
        cb->on_connected_to_master();
        break;
      case NetEventKind::joined_lobby:
        cb->on_joined_lobby();
        break;
      case NetEventKind::room_list_updated:
        cb->on_room_list_updated();
        break;
      case NetEventKind::room_created:
        cb->on_created_room();
        break;
      case NetEventKind::room_joined:
        cb->on_joined_room();
        break;
      case NetEventKind::create_failed:
        cb->on_create_room_failed(e.code, e.text);
        break;
      case NetEventKind::join_failed:
        cb->on_join_room_failed(e.code, e.text);
        break;
      case NetEventKind::player_entered:
        cb->on_player_entered(e.player);
        break;
      case NetEventKind::player_left:
        cb->on_player_left(e.player);
        break;
      case NetEventKind::master_switched:
        cb->on_master_switched(e.player);
        break;
      case NetEventKind::left_room:
        cb->on_left_room();
        break;
      case NetEventKind::disconnected:
        cb->on_disconnected(e.text);
        break;
      case NetEventKind::connection_failed:
        cb->on_connection_failed(e.text, e.address);
        break;
      case NetEventKind::request_refused:
        cb->on_request_refused(static_cast<RefusedRequest>(e.request), e.code, e.text);
        break;
    }
  }
  // Iterates over a copy because a listener may add or remove listeners. One removed meanwhile is
  // skipped by the lookup below, and one added meanwhile gets its first call with the next event.
  auto listeners = listeners_;
  for (auto& [id, fn] : listeners)
    if (listeners_.count(id)) fn(e);
}

// --- NetBehaviour ---

NetIdentity* NetBehaviour::identity() const {
  // Finds the nearest identity on this object or above it, so behaviours on child objects share
  // the id of their networked parent.
  for (GameObject* o = &game_object(); o; o = o->parent())
    if (auto* id = o->get_component<NetIdentity>()) return id;
  return nullptr;
}

ViewId NetBehaviour::view_id() const {
  if (NetIdentity* id = identity()) return id->id();
  // While an object is being built it has no identity component yet, so the id comes from the
  // client's temporary one. 0 means not networked.
  if (NetClient* c = net(); c && c->building()) return c->building()->id();
  return 0;
}

PlayerNumber NetBehaviour::owner_number() const {
  NetClient* c = net();
  if (!c) return 0;
  if (NetIdentity* id = identity()) return c->owner_of(*id);
  if (c->building()) return c->building()->creator();
  return 0;
}

bool NetBehaviour::is_mine() const {
  NetClient* c = net();
  // The room test matters: outside a room both the owner and the local number can be 0, and the
  // comparison alone would claim the object.
  return c && c->in_room() && owner_number() == c->local_number();
}

bool NetBehaviour::is_scene_object() const {
  NetIdentity* id = identity();
  return id && id->is_scene_object();
}

void NetBehaviour::set_scene_view_id(ViewId id) {
  if (!is_scene_view(id)) {
    log_error("net: scene object id {} out of range", id);
    return;
  }
  // An identity that is already there is kept, so a second call with another id changes nothing.
  // The creator is 0, as the owner of a scene object follows the master.
  if (!game_object().get_component<NetIdentity>())
    game_object().add_component<NetIdentity>(id, 0, true);
}

void NetBehaviour::send_unit(RpcMode mode, std::vector<Call> calls, PlayerNumber target) {
  NetClient* c = net();
  if (!c) {
    log_error("{}: no network client for remote calls", class_name());
    return;
  }
  c->send_unit(mode, target, std::move(calls));
}

const NetBehaviour::RpcDecl* NetBehaviour::find_rpc(std::string_view method) const {
  auto it = rpcs_.find(method);
  return it == rpcs_.end() ? nullptr : &it->second;
}

}  // namespace platform::net
