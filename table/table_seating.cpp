// Seating and joining: table ids, the master's join handling, "AddNewPlayer",
// a newcomer's "SyncFirstTime", and a new master taking the table over.
#include <algorithm>

#include "platform/engine.h"
#include "platform/log.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"
#include "table/table_manager_detail.h"

namespace table {

using platform::log_debug;
namespace tm_msg = table_messages;
using namespace detail;

// Queues two events so that the name is in roomPlayers_ before handle_join runs, because
// AddNewPlayer refuses a player who is not listed there. The first is marked as membership, so a
// sync's replay runs it whatever its position. The join handling is unmarked and can be dropped
// when the sync already covers it.
void TableManager::on_player_entered(const platform::net::NetPlayer& p) {
  order_event([this, p] { roomPlayers_[p.number] = p.name; }, true);
  order_event([this, p] { handle_join(p.number, p.name); });
}

// When this client becomes master before any sync has reached it, it rebuilds the table from the
// room membership alone. Otherwise the switch is queued like other events, and the takeover runs
// after roomMaster_ has changed.
void TableManager::on_master_switched(const platform::net::NetPlayer& m) {
  platform::net::NetClient* c = net();
  const bool me = c && m.number == c->local_number();
  // A sync that came before the deck is the table; it is applied with the deck.
  const bool synced = std::any_of(held_.begin(), held_.end(), [](const Held& h) { return h.sync; });
  if (me && awaitingSync_ && !synced) {
    // Nobody is left who holds the table: start one afresh, in membership as ordered.
    auto held = std::exchange(held_, {});
    awaitingSync_ = false;
    // Non-membership events are dropped here because they refer to seats and hands this client
    // never received.
    for (auto& h : held)
      if (h.membership) h.run();
    // Set after the held events, since an earlier master switch among them also writes
    // roomMaster_.
    roomMaster_ = m.number;
    currentPlayersList.clear();
    newPlayersList.clear();
    tableIds.clear();
    promisedIds_.clear();
    reset_table_fields();
    // Promises and ids were cleared above, so this client takes id 0. Being seated already, it
    // sends no seat message for itself in take_over_as_master, which then seats the others.
    seat_all({m.number});
    take_over_as_master();
    return;
  }
  // The new master's number is stored with the event so that SyncFirstTime can find where that
  // sender took over and replay from there.
  order_event([this, m] { roomMaster_ = m.number; }, true, m.number);
  if (me) order_event([this] { take_over_as_master(); });
}

// --- seating ---

int32_t TableManager::lowest_free_id() const {
  for (int32_t id = 0;; ++id) {
    if (contains(tableIds, id)) continue;
    bool promised = false;
    for (auto& [n, p] : promisedIds_) promised |= p == id;
    if (!promised) return id;
  }
}

// Seats players on this client without sending anything. Both lists receive the same shared entry,
// so a card set through one shows in the other. Each id goes into tableIds before the next search,
// which keeps ids within one call distinct.
void TableManager::seat_all(const std::vector<PlayerNumber>& players) {
  for (PlayerNumber n : players) {
    auto e = std::make_shared<PlayerDetail>();
    e->pp = room_player(n);
    e->netId = n;
    e->card1 = e->card2 = card_back();
    e->tableId = lowest_free_id();
    tableIds.push_back(e->tableId);
    currentPlayersList.push_back(e);
    newPlayersList.push_back(e);
  }
  for (CardPlayerManager* s : seat_objects()) s->AssTableId();
}

// Collects the unseated players first and seats them afterwards, so players already in
// newPlayersList keep their entry and id.
void TableManager::AssignTableID() {
  std::vector<PlayerNumber> players;
  for (auto& [n, name] : roomPlayers_)
    if (!entry_of(newPlayersList, n)) players.push_back(n);
  seat_all(players);
}

void TableManager::handle_join(PlayerNumber n, const std::string& name) {
  platform::net::NetClient* c = net();
  // The test runs when the event does, so it uses the master known at that point in the event
  // order. On other clients the join ends here.
  if (!c || roomMaster_ != c->local_number()) return;
  isThisMasterTable = true;
  log_debug("{}", name);
  send_sync_and_seat(n);
}

// Sends the newcomer a snapshot of the table, then announces the new seat to the room. The
// snapshot is built first and does not contain the newcomer, whose seat comes through AddNewPlayer
// as on the other clients. A player already seated or promised is skipped, so repeated calls do
// not hand out a second id.
void TableManager::send_sync_and_seat(PlayerNumber n) {
  if (entry_of(newPlayersList, n) || promisedIds_.count(n)) return;
  std::vector<tm_msg::SeatItem> cur, seated;
  for (auto& e : currentPlayersList)
    cur.push_back({e->netId, e->tableId, code_of(e->card1), code_of(e->card2)});
  for (auto& e : newPlayersList)
    seated.push_back({e->netId, e->tableId, code_of(e->card1), code_of(e->card2)});
  std::array<std::string, 5> codes;
  for (size_t i = 0; i < 5; ++i) codes[i] = code_of(commonCards[i]);
  rpc_to(n, "SyncFirstTime", tm_msg::write_seat_list(cur), tm_msg::write_hand_list(inGameTableIds),
         tm_msg::write_community_codes(codes), tm_msg::write_table_figures(figures()),
         tm_msg::write_seat_list(seated));
  const int32_t id = lowest_free_id();
  // The promise holds the id until AddNewPlayer comes back through the room. With only id 0
  // seated, two quick joins get 1 and 2; without the promise both would get 1.
  promisedIds_[n] = id;
  rpc_via_room("AddNewPlayer", tm_msg::write_new_seat({n, id}));
}

void TableManager::take_over_as_master() {
  platform::net::NetClient* c = net();
  if (!c) return;
  isThisMasterTable = true;
  // A wait of the old master is lost with it: the trigger counts again here.
  if (isRoundStared && !IscardsDistributed && !is_invoking("OnNewRound")) isRoundStared = false;
  const PlayerNumber me = c->local_number();
  // A master that was never seated announces itself through the room as well, so it takes its seat
  // in the same order as the other clients see it.
  if (!entry_of(newPlayersList, me) && !promisedIds_.count(me)) {
    const int32_t id = lowest_free_id();
    promisedIds_[me] = id;
    rpc_via_room("AddNewPlayer", tm_msg::write_new_seat({me, id}));
  }
  // Covers players whose join the old master did not finish; send_sync_and_seat passes over those
  // already seated.
  for (auto& [n, name] : roomPlayers_)
    if (n != me) send_sync_and_seat(n);
}

void TableManager::AddNewPlayer(std::string PlayerInfo, const RpcInfo&) {
  // Parsing and checks wait until the event runs, so they see the seats and room members as they
  // stand at this place in the order.
  order_event([this, PlayerInfo] {
    auto s = tm_msg::read_new_seat(PlayerInfo);
    if (!s) return refuse("AddNewPlayer", "the new seat text does not parse");
    if (s->tableId < 0 || s->tableId >= maxPlayers_)
      return refuse("AddNewPlayer", "table id out of range");
    if (contains(tableIds, s->tableId)) return refuse("AddNewPlayer", "table id taken");
    if (!roomPlayers_.count(s->netId))
      return refuse("AddNewPlayer", "the player is not in the room");
    if (entry_of(newPlayersList, s->netId))
      return refuse("AddNewPlayer", "the player is seated already");
    // The id moves from promised to seated within one event, so lowest_free_id cannot find it free
    // in between. On a client that made no promise the erase does nothing.
    promisedIds_.erase(s->netId);
    auto e = std::make_shared<PlayerDetail>();
    e->netId = s->netId;
    e->tableId = s->tableId;
    e->card1 = e->card2 = card_back();
    e->pp = room_player(s->netId);
    // Unlike seat_all, this leaves currentPlayersList alone, so the newcomer does not enter that
    // list in this call.
    newPlayersList.push_back(e);
    tableIds.push_back(e->tableId);
    for (CardPlayerManager* seat : seat_objects()) seat->AssTableId();
  });
}

// Loads the master's snapshot into a newcomer, then replays the events held meanwhile. All texts
// and figures are checked before the first field changes, so a refusal leaves the table as it was
// and still waiting, and a later sync can succeed.
void TableManager::SyncFirstTime(std::optional<std::string> current,
                                 std::optional<std::string> hands, std::string community,
                                 std::string figuresText, std::optional<std::string> seated,
                                 const RpcInfo& info) {
  if (!awaitingSync_) return log_debug("SyncFirstTime ignored: this table is up to date");
  if (!cards) {
    // The deck comes at the first frame; keep the call in its place until then.
    held_.push_back(
        {[=, this] { SyncFirstTime(current, hands, community, figuresText, seated, info); }, false,
         0, true});
    return;
  }
  auto cur = tm_msg::read_seat_list(current);
  auto hand = tm_msg::read_hand_list(hands);
  auto comm = tm_msg::read_community_codes(community);
  auto fig = tm_msg::read_table_figures(figuresText);
  auto seat = tm_msg::read_seat_list(seated);
  if (!cur || !hand || !comm || !fig || !seat)
    return refuse("SyncFirstTime", "a text does not parse");
  // Each list is checked by itself, because the same seat normally appears in both; a repeat
  // counts only within one list.
  auto ids_ok = [&](const std::vector<tm_msg::SeatItem>& l) {
    std::vector<int32_t> ids;
    for (auto& s : l) {
      if (s.tableId < 0 || s.tableId >= maxPlayers_) return false;
      ids.push_back(s.tableId);
    }
    return !has_repeats(ids);
  };
  if (!ids_ok(*cur) || !ids_ok(*seat))
    return refuse("SyncFirstTime", "table id out of range or repeated");
  for (int32_t id : *hand)
    if (id < 0 || id >= maxPlayers_) return refuse("SyncFirstTime", "hand list id out of range");
  if (has_repeats(*hand)) return refuse("SyncFirstTime", "hand list id repeated");
  // The turn matters only while a dealt hand is running. For the hand list {0, 1}, a realTurnId of
  // 5 is refused. The negative test comes before the cast, which would turn -1 into a huge index.
  if (fig->IscardsDistributed && !fig->isRoundOver &&
      (fig->turnIndex < 0 || static_cast<size_t>(fig->turnIndex) >= hand->size() ||
       !contains(*hand, fig->realTurnId)))
    return refuse("SyncFirstTime", "the turn is outside the hand list");
  // The shift binds tighter than the comparison: with four seats the limit is 16, so paidSeats may
  // be 0 to 15.
  if (fig->currentStack < 0 || fig->privousStack < 0 || fig->paidSeats < 0 ||
      fig->paidSeats >= 1 << maxPlayers_)
    return refuse("SyncFirstTime", "stakes out of range");
  auto seat_id = [&](int32_t id) { return id >= 0 && id < maxPlayers_; };
  if (fig->roundNumber < 1 || fig->roundNumber > 5 || fig->potMoney < 0 ||
      !seat_id(fig->smallbootTableId) || !seat_id(fig->bigBootTableId) ||
      !seat_id(fig->markerTableId) || !seat_id(fig->realTurnId))
    return refuse("SyncFirstTime", "a table figure out of range");

  // Card codes become pointers into this client's own deck, which is why the call has to wait for
  // the deck.
  auto make = [&](const tm_msg::SeatItem& s) {
    auto e = std::make_shared<PlayerDetail>();
    e->netId = s.netId;
    e->tableId = s.tableId;
    e->card1 = cards::find_card(*cards, s.card1);
    e->card2 = cards::find_card(*cards, s.card2);
    e->pp = room_player(s.netId);
    return e;
  };
  currentPlayersList.clear();
  newPlayersList.clear();
  tableIds.clear();
  inGameTableIds.clear();
  for (auto& s : *cur) currentPlayersList.push_back(make(s));
  // A seat found in both lists reuses one entry, as seat_all does. For current 1@0 and seated
  // 1@0$2@1, the first is shared and the second is new.
  for (auto& s : *seat) {
    std::shared_ptr<PlayerDetail> shared;
    for (auto& e : currentPlayersList)
      if (e->netId == s.netId && e->tableId == s.tableId) shared = e;
    newPlayersList.push_back(shared ? shared : make(s));
  }
  for (auto& e : newPlayersList) tableIds.push_back(e->tableId);
  inGameTableIds = *hand;
  // A code that matches no card leaves the existing commonCards slot unchanged.
  for (size_t i = 0; i < 5; ++i)
    if (cards::CardDetail* c = cards::find_card(*cards, (*comm)[i])) commonCards[i] = c;
  smallbootTableId = fig->smallbootTableId;
  bigBootTableId = fig->bigBootTableId;
  roundNumber = fig->roundNumber;
  markerTableId = fig->markerTableId;
  potMoney = fig->potMoney;
  turnIndex = fig->turnIndex;
  realTurnId = fig->realTurnId;
  isRoundStared = fig->isRoundStared;
  IscardsDistributed = fig->IscardsDistributed;
  isRoundOver = fig->isRoundOver;
  turnNumber = fig->turnNumber;
  currentStack = fig->currentStack;
  privousStack = fig->privousStack;
  paidSeats = fig->paidSeats;
  if (isRoundOver) schedule_start_new_round();

  // Replay what came since: everything after the join, or after the master
  // change at which the sender took the table over.
  awaitingSync_ = false;
  auto held = std::exchange(held_, {});
  // The last switch to the sender decides. If it is at index 1, replay starts at 2; if there is
  // none, everything is replayed from index 0.
  size_t from = 0;
  for (size_t i = 0; i < held.size(); ++i)
    if (held[i].switchedTo == info.sender) from = i + 1;
  replaying_ = true;
  // Earlier table events are already in the sender's snapshot, and running them again would apply
  // them twice. Membership events still run because the snapshot does not carry roomPlayers_.
  for (size_t i = 0; i < held.size(); ++i)
    if (held[i].membership || i >= from) order_event(std::move(held[i].run));
  replaying_ = false;
}

}  // namespace table
