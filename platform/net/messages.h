// The messages of the rooms wire protocol, as plain structs. Clients send
// ClientMessage, the room service sends ServerMessage; docs/rooms-protocol.md
// gives their encoding. No engine dependency: the server links this too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::net {

// An absent text: distinct from an empty one.
struct NoText {
  friend bool operator==(const NoText&, const NoText&) = default;
};

// One argument of a remote call, one stream value or one custom property.
using Value = std::variant<NoText, int32_t, bool, float, std::string>;
using Values = std::vector<Value>;
using Properties = std::map<std::string, Value, std::less<>>;

// Player numbers count from 1 in a room; 0 means "nobody".
using PlayerNumber = int32_t;
using ViewId = int32_t;

// Scene objects use fixed ids below this; the objects a player creates use
// ids from number * kViewIdsPerPlayer up, so a client can pick ids alone.
inline constexpr ViewId kViewIdsPerPlayer = 10000;
inline bool is_scene_view(ViewId id) {
  return id > 0 && id < kViewIdsPerPlayer;
}
inline PlayerNumber view_creator(ViewId id) {
  return id / kViewIdsPerPlayer;
}

enum class RpcMode : uint8_t {
  all = 0,        // the others, in the sender's order; the sender ran it at once
  via_room = 1,   // everyone, the sender included, in the room's order
  to_player = 2,  // one player, in the room's order
};

// One remote call: method name on a networked object.
struct Call {
  ViewId view = 0;
  std::string method;
  Values args;
  friend bool operator==(const Call&, const Call&) = default;
};

struct StreamEntry {
  ViewId view = 0;
  Values values;
  friend bool operator==(const StreamEntry&, const StreamEntry&) = default;
};

struct PlayerEntry {
  PlayerNumber number = 0;
  std::string name;
  friend bool operator==(const PlayerEntry&, const PlayerEntry&) = default;
};

// One row of the lobby's room list: only the lobby-listed properties.
struct RoomListEntry {
  std::string name;
  int32_t players = 0;
  uint8_t max_players = 0;
  Properties props;
  friend bool operator==(const RoomListEntry&, const RoomListEntry&) = default;
};

// What a room is made with; also what its members are told of it.
struct RoomSettings {
  std::string name;
  uint8_t max_players = 0;  // asked for 0: the service's largest room
  Properties props;
  std::vector<std::string> lobby_props;  // names of the props the room list shows
  bool visible = true;
  bool open = true;
  friend bool operator==(const RoomSettings&, const RoomSettings&) = default;
};

// --- client to service ---

// First message of every connection; nothing else is accepted before it.
struct Hello {
  std::string app_id;
  std::string game_version;
  std::string player_name;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct JoinLobby {
  friend bool operator==(const JoinLobby&, const JoinLobby&) = default;
};
struct SetName {
  std::string name;
  friend bool operator==(const SetName&, const SetName&) = default;
};
struct CreateRoom : RoomSettings {
  friend bool operator==(const CreateRoom&, const CreateRoom&) = default;
};
struct JoinRoom {
  std::string name;
  friend bool operator==(const JoinRoom&, const JoinRoom&) = default;
};
struct LeaveRoom {
  friend bool operator==(const LeaveRoom&, const LeaveRoom&) = default;
};
// A networked object made from a named template; the id must lie in the
// sender's own range (number * kViewIdsPerPlayer + 1 ...).
struct Instantiate {
  ViewId view = 0;
  std::string template_name;
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Instantiate&, const Instantiate&) = default;
};
struct Destroy {
  ViewId view = 0;
  friend bool operator==(const Destroy&, const Destroy&) = default;
};
// A unit of calls, delivered whole or not at all. target is the player for
// RpcMode::to_player and ignored otherwise.
struct Rpc {
  RpcMode mode = RpcMode::all;
  PlayerNumber target = 0;
  std::vector<Call> calls;
  friend bool operator==(const Rpc&, const Rpc&) = default;
};
// Stream values of objects the sender owns (only those that changed).
struct StreamWrite {
  std::vector<StreamEntry> entries;
  friend bool operator==(const StreamWrite&, const StreamWrite&) = default;
};
// The master client loaded a scene with synchronisation.
struct LoadScene {
  std::string name;
  friend bool operator==(const LoadScene&, const LoadScene&) = default;
};

// Sent right after Hello by a client that follows a Redirect: another node of
// the cluster chose this one for the request that follows, so this node
// carries it out here instead of placing it again.
struct Forwarded {
  friend bool operator==(const Forwarded&, const Forwarded&) = default;
};

using ClientMessage = std::variant<Hello, JoinLobby, SetName, CreateRoom, JoinRoom, LeaveRoom,
                                   Instantiate, Destroy, Rpc, StreamWrite, LoadScene, Forwarded>;

// --- service to client ---

// Hello accepted (also sent again after leaving a room): connected to the master server.
struct Welcome {
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct LobbyJoined {
  friend bool operator==(const LobbyJoined&, const LobbyJoined&) = default;
};
// The whole room list and the counts of this game version, sent to lobby members on change.
struct RoomList {
  int32_t player_count = 0;
  int32_t room_count = 0;
  std::vector<RoomListEntry> rooms;
  friend bool operator==(const RoomList&, const RoomList&) = default;
};

// The request a Refused answers.
enum class RefusedRequest : uint8_t {
  create = 1,
  join = 2,
  instantiate = 3,
  destroy = 4,
  rpc = 5,
  stream = 6,
  load_scene = 7,
};
inline constexpr uint8_t kLastRefusedRequest = 7;
const char* refused_request_name(RefusedRequest r);  // "room creation", "stream write", ...
enum class RefusalCode : int32_t {
  name_taken = 1,
  room_full = 2,
  no_such_room = 3,
  closed = 4,
  bad_request = 5,
  already_in_room = 6,
  bad_text = 7,
  not_permitted = 8,
  over_limit = 9,
};
struct Refused {
  RefusedRequest request = RefusedRequest::join;
  int32_t code = 0;  // a RefusalCode
  std::string text;
  friend bool operator==(const Refused&, const Refused&) = default;
};
// The room the receiver is now in. The cached creations and last stream values
// follow as Instantiated and StreamEvent messages, before anything later.
struct Joined : RoomSettings {
  bool created = false;
  PlayerNumber self = 0;
  std::vector<PlayerEntry> players;  // join order, the receiver included
  PlayerNumber master = 0;
  std::optional<std::string> scene;  // the synchronised scene, if one was loaded
  friend bool operator==(const Joined&, const Joined&) = default;
};
struct PlayerJoined {
  PlayerEntry player;
  friend bool operator==(const PlayerJoined&, const PlayerJoined&) = default;
};
struct PlayerLeft {
  PlayerNumber number = 0;
  friend bool operator==(const PlayerLeft&, const PlayerLeft&) = default;
};
struct MasterChanged {
  PlayerNumber number = 0;
  friend bool operator==(const MasterChanged&, const MasterChanged&) = default;
};
struct PlayerRenamed {
  PlayerEntry player;
  friend bool operator==(const PlayerRenamed&, const PlayerRenamed&) = default;
};
struct Instantiated {
  ViewId view = 0;
  PlayerNumber owner = 0;
  std::string template_name;
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Instantiated&, const Instantiated&) = default;
};
struct Destroyed {
  ViewId view = 0;
  friend bool operator==(const Destroyed&, const Destroyed&) = default;
};
// A unit of calls with the sender's number, stamped by the room.
struct RpcEvent {
  PlayerNumber sender = 0;
  std::vector<Call> calls;
  friend bool operator==(const RpcEvent&, const RpcEvent&) = default;
};
struct StreamEvent {
  std::vector<StreamEntry> entries;
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};
struct SceneLoad {
  std::string name;
  friend bool operator==(const SceneLoad&, const SceneLoad&) = default;
};
struct LeftRoom {
  friend bool operator==(const LeftRoom&, const LeftRoom&) = default;
};
// Sent right before the service closes the connection.
struct Closing {
  std::string reason;
  friend bool operator==(const Closing&, const Closing&) = default;
};

// The answer to a CreateRoom or JoinRoom that another node of the cluster
// carries out: connect there, say Hello and Forwarded, and ask again.
struct Redirect {
  RefusedRequest request = RefusedRequest::join;  // create or join
  std::string address;                            // ws://HOST:PORT of that node
  friend bool operator==(const Redirect&, const Redirect&) = default;
};

using ServerMessage =
    std::variant<Welcome, LobbyJoined, RoomList, Refused, Joined, PlayerJoined, PlayerLeft,
                 MasterChanged, PlayerRenamed, Instantiated, Destroyed, RpcEvent, StreamEvent,
                 SceneLoad, LeftRoom, Closing, Redirect>;

// The refusal texts, exactly as clients show them.
const char* refusal_text(RefusalCode code);

// Texts travel as UTF-8. valid_utf8: well-formed (no overlong forms, no
// surrogates, nothing above U+10FFFF). plain_text: also free of control
// characters (U+0000 to U+001F, U+007F to U+009F): what names, room names and
// property texts must be.
bool valid_utf8(std::string_view text);
bool plain_text(std::string_view text);

}  // namespace platform::net
