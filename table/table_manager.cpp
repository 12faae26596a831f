// The table controller's frame: its creation from the room, the deck, the fixed
// step, its stream, the room's order that every table call goes through, and queries.
#include "table/table_manager.h"

#include <algorithm>
#include <cmath>

#include "platform/engine.h"
#include "platform/log.h"
#include "table/card_player_manager.h"

namespace table {

using platform::log_debug;
using platform::log_error;
using platform::log_warning;
using platform::net::SenderRule;
namespace tm_msg = table_messages;

namespace {

// At this cap the big boot is 2,000,000, well within int32. The message in `read_room` spells out
// the same limit, so the two have to change together.
constexpr int32_t kMaxSmallBoot = 1'000'000;

}  // namespace

TableManager* TableManager::Instance(platform::Engine& engine) {
  return engine.slot<TableManager>().get();
}

// --- lifecycle ---

void TableManager::on_created() {
  // Registered first, so that `Instance` finds the table while the rest of the creation runs,
  // including that of the local seat.
  engine().slot<TableManager>() = ref<TableManager>();
  declare_rpc("syncPlayerList", &TableManager::syncPlayerList, SenderRule::master_client());
  declare_rpc("DistributeCards", &TableManager::DistributeCards, SenderRule::master_client());
  declare_rpc("FirstTurn", &TableManager::FirstTurn, SenderRule::master_client());
  declare_rpc("AddNewPlayer", &TableManager::AddNewPlayer, SenderRule::master_client());
  declare_rpc("SyncFirstTime", &TableManager::SyncFirstTime, SenderRule::master_client());
  // Who may send a turn call depends on the table at the call's place in the
  // room's order; the handlers check it there.
  declare_rpc("ChangeTurn", &TableManager::ChangeTurn);
  declare_rpc("CheckAndChangeTurn", &TableManager::CheckAndChangeTurn);
  declare_rpc("PackAndChangeTurn", &TableManager::PackAndChangeTurn);

  isRoundOver = isRoundStared = IscardsDistributed = false;
  currentPlayersList.clear();
  newPlayersList.clear();
  selectedCards.clear();
  inGameTableIds.clear();
  turnIndex = 0;
  roundNumber = 1;

  platform::net::NetClient* c = net();
  if (!c || !c->in_room()) {
    engine().load_scene("Menu");
    return;
  }
  // A copy of the names that from here on changes in the room's order, unlike the client's own
  // player list.
  for (const auto& p : c->players()) roomPlayers_[p.number] = p.name;
  roomMaster_ = c->master_number();
  // A client that is not the master starts without the table's state, so it holds the room's
  // events until it is synced. The master has nothing to wait for.
  awaitingSync_ = !c->is_master();
  std::string why;
  // The result is kept and acted on at the end of creation, where the leave is scheduled.
  const bool roomOk = read_room(why);

  const std::string scene = engine().scene() ? engine().scene()->name() : std::string();
  if (playerPrefab.empty() || !engine().has_template(playerPrefab)) {
    log_error("TableManager: the seat template is not set; the local player gets no seat");
  } else if (!CardPlayerManager::LocalPlayerInstance(engine())) {
    log_debug("We are Instantiating LocalPlayer from {}", scene);
    c->instantiate(playerPrefab, {0, 5, 0});
  } else {
    log_debug("Ignoring scene load for {}", scene);
  }
  if (!roomOk) {
    log_warning("TableManager: leaving the room: {}", why);
    invoke("LeaveRoom", 0);  // not while the scene is still being built
  }
}

// Needs a client that is in a room, which `on_created` has checked. The boot may come as an
// integer or as a numeric text; any other type counts as missing. The fields are written only
// after both checks pass, so a refused room changes none of them.
bool TableManager::read_room(std::string& why) {
  platform::net::NetClient* c = net();
  const platform::net::Value* type = c->room_property("type");
  std::optional<int32_t> boot;
  if (type) {
    if (auto* i = std::get_if<int32_t>(type))
      boot = *i;
    else if (auto* s = std::get_if<std::string>(type))
      boot = tm_msg::parse_int(*s);
  }
  if (!boot || *boot < 1 || *boot > kMaxSmallBoot) {
    why = "the room's \"type\" is not a whole number from 1 to 1000000";
    return false;
  }
  const int max = c->room() ? c->room()->max_players : 0;
  if (max != 4 && max != 6 && max != 8) {
    why = "the room's maximum player count is not 4, 6 or 8";
    return false;
  }
  maxPlayers_ = max;
  SmallBootMoney = *boot;
  // The last payment starts at the big boot: a small boot of 50 sets both to 100.
  BigBootMoney = privousStack = 2 * *boot;
  return true;
}

// The deck is what held events wait for besides the sync. Card places still empty get the card
// back first, so replayed events find none of them null.
void TableManager::set_cards(cards::Deck* deck) {
  cards = deck;
  cards::CardDetail* back = card_back();
  for (auto& c : commonCards)
    if (!c) c = back;
  for (PlayerList* l : {&currentPlayersList, &newPlayersList})
    for (auto& e : *l) {
      if (!e->card1) e->card1 = back;
      if (!e->card2) e->card2 = back;
    }
  if (!awaitingSync_) {
    // The queue is swapped out before it is run, so an event that adds to `held_` cannot disturb
    // the loop. Events run in the order they arrived.
    auto held = std::exchange(held_, {});
    replaying_ = true;
    for (auto& h : held) h.run();
    replaying_ = false;
    return;
  }
  // While the sync is still awaited, only the held sync event may run; the others stay in the
  // queue. Its function is moved out before the erase, which destroys the element.
  auto sync = std::find_if(held_.begin(), held_.end(), [](const Held& h) { return h.sync; });
  if (sync != held_.end()) {
    auto run = std::move(sync->run);
    held_.erase(sync);
    run();
  }
}

// Null until a deck is set, which is why `set_cards` fills the empty places later.
cards::CardDetail* TableManager::card_back() const {
  return cards ? &(*cards)[cards::kCardBackIndex] : nullptr;
}

void TableManager::on_fixed_step() {
  if (pot) pot->set_text(std::to_string(potMoney));
  platform::net::NetClient* c = net();
  // Every client shows the pot, but only a synced master with a deck goes on to start deals and
  // run the clock.
  if (!isThisMasterTable || awaitingSync_ || !cards || !c || !c->is_master()) return;
  if (!isRoundStared) run_start_trigger();
  // Between the start trigger and the cards neither branch runs: the start flag is already up and
  // no cards are out yet.
  if (IscardsDistributed && !isRoundOver) run_turn_clock();
}

void TableManager::on_focus(bool has_focus) {
  if (!has_focus) log_debug("leaving room because of Pause");
}
void TableManager::on_pause(bool paused) {
  if (paused) log_debug("leaving room because of Pause");
}

void TableManager::on_stream_write(platform::net::StreamWriter& w) {
  // The clock is the only value streamed here. The reader has to take the same values in the same
  // order.
  w.put(timer);
}
void TableManager::on_stream_read(platform::net::StreamReader& r) {
  float t = 0;
  // A new master goes on from this value, so only a clock that can run out
  // is taken (a NaN would never reach the time-out).
  if (r.get(t) && std::isfinite(t) && t >= 0 && t <= kTurnTimeOut) timer = t;
}

const platform::MethodTable& TableManager::methods() const {
  // `invoke` finds these methods by text, so a renamed entry must also be changed where it is
  // invoked, as with "OnNewRound" and "LeaveRoom".
  static const auto t = platform::MethodTable::of<TableManager>({
      {"OnNewRound", &TableManager::OnNewRound},
      {"StartNewRound", &TableManager::StartNewRound},
      {"LeaveRoom", &TableManager::LeaveRoom},
  });
  return t;
}

// --- the room's order ---

void TableManager::order_event(std::function<void()> fn, bool membership, PlayerNumber switched) {
  // Without a deck or before the sync the event is queued, otherwise it runs at once. A queued
  // function outlives the call that made it, so it must capture its arguments by value, as the
  // handlers do.
  if (awaitingSync_ || !cards) {
    held_.push_back({std::move(fn), membership, switched});
    return;
  }
  fn();
}

void TableManager::refuse(std::string_view what, std::string_view why) {
  // Only logs. The caller has to stop by itself, which is why the handlers write `return
  // refuse(...)`.
  log_warning("TableManager: {} refused: {}", what, why);
}
void TableManager::on_left_room() {
  // Leaving and losing the connection can both end up here or in `on_disconnected`; the check
  // keeps a second load from starting.
  if (!engine().scene_load_pending()) engine().load_scene(0);
}
void TableManager::on_disconnected(const std::string& cause) {
  log_warning("TableManager: connection lost: {}", cause);
  if (!engine().scene_load_pending()) engine().load_scene(0);
}

void TableManager::seat_object_created(PlayerNumber owner) {
  // Recorded through the room's order, so a deal sees the seats that existed at its place in that
  // order, whatever the scene shows by then.
  order_event([this, owner] { seatObjects_.insert(owner); }, true);
}
void TableManager::seat_object_destroyed(PlayerNumber owner) {
  order_event(
      [this, owner] {
        // Erasing by iterator removes one record and tolerates an owner that is not there. Erasing
        // by key would remove every equal record if the container holds several.
        if (auto it = seatObjects_.find(owner); it != seatObjects_.end()) seatObjects_.erase(it);
      },
      true);
}
// --- queries ---

std::vector<CardPlayerManager*> TableManager::seat_objects() const {
  std::vector<CardPlayerManager*> out;
  if (!Players) return out;
  for (size_t i = 0; i < Players->child_count(); ++i)
    if (platform::GameObject* c = Players->child(i); c && !c->is_destroyed())
      if (auto* s = c->get_component<CardPlayerManager>(); s && s->created()) out.push_back(s);
  return out;
}

CardPlayerManager* TableManager::seat_object_of(PlayerNumber owner) const {
  for (CardPlayerManager* s : seat_objects())
    if (s->owner_number() == owner) return s;
  return nullptr;
}

// Goes from the table id to the entry and from its `netId` to the seat object. The result is null
// if either is missing, so callers have to check it.
CardPlayerManager* TableManager::seat_for_table_id(const PlayerList& list, int32_t id) const {
  auto e = entry_with_table_id(list, id);
  return e ? seat_object_of(e->netId) : nullptr;
}

std::shared_ptr<PlayerDetail> TableManager::entry_of(const PlayerList& list,
                                                     PlayerNumber netId) const {
  // The result shares ownership, so the record stays valid even if it is erased from the list
  // meanwhile.
  for (auto& e : list)
    if (e->netId == netId) return e;
  return nullptr;
}

std::shared_ptr<PlayerDetail> TableManager::entry_with_table_id(const PlayerList& list,
                                                                int32_t id) const {
  for (auto& e : list)
    if (e->tableId == id) return e;
  return nullptr;
}

std::string TableManager::player_name(PlayerNumber n) const {
  // The table's own record comes first; the client's live list is only a fallback, and an unknown
  // number gives an empty name.
  if (auto it = roomPlayers_.find(n); it != roomPlayers_.end()) return it->second;
  if (const auto* c = net())
    if (const auto* p = c->find_player(n)) return p->name;
  return {};
}

std::optional<platform::net::NetPlayer> TableManager::room_player(PlayerNumber n) const {
  // There is no fallback here: a player already removed in the room's order gives no result, even
  // if the client still lists them.
  auto it = roomPlayers_.find(n);
  if (it == roomPlayers_.end()) return std::nullopt;
  const platform::net::NetClient* c = net();
  return platform::net::NetPlayer{n, it->second, c && c->local_number() == n};
}

// A copy by value that later changes to the table do not reach. The seat lists, the cards and the
// turn clock are not part of it.
table_messages::TableFigures TableManager::figures() const {
  tm_msg::TableFigures f;
  f.smallbootTableId = smallbootTableId;
  f.bigBootTableId = bigBootTableId;
  f.roundNumber = roundNumber;
  f.markerTableId = markerTableId;
  f.potMoney = potMoney;
  f.turnIndex = turnIndex;
  f.realTurnId = realTurnId;
  // The master's own wait before a deal is not the table's: only a dealt deal counts.
  f.isRoundStared = isRoundStared && IscardsDistributed;
  f.IscardsDistributed = IscardsDistributed;
  f.isRoundOver = isRoundOver;
  f.turnNumber = turnNumber;
  f.currentStack = currentStack;
  f.privousStack = privousStack;
  f.paidSeats = paidSeats;
  return f;
}

}  // namespace table
