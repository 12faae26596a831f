#include "table/table_manager.h"

#include <algorithm>

#include "cards/hand.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "table/card_player_manager.h"
#include "table/table_services.h"

namespace table {

using platform::log_debug;
using platform::log_error;
using platform::log_warning;
using platform::net::SenderRule;
namespace tm_msg = table_messages;

namespace {

constexpr int32_t kMaxSmallBoot = 1'000'000;

bool contains(const std::vector<int32_t>& v, int32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
bool has_repeats(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return std::adjacent_find(v.begin(), v.end()) != v.end();
}
void play(platform::Engine& e, SoundCue cue) {
  if (FeedbackPlayer* f = feedback_of(e)) f->PlaySound(cue);
}
std::string code_of(const cards::CardDetail* c) {
  return c ? c->cardValue : "FF";
}

}  // namespace

const char* hand_description(double rank) {
  if (rank >= 8.14) return " with Royal Flush";
  if (rank >= 8) return " with Straight Flush";
  if (rank >= 7) return " with 4 of a Kind";
  if (rank >= 6) return " with Full House";
  if (rank >= 5) return " with Flush";
  if (rank >= 4) return " with Straight";
  if (rank >= 3) return " with 3 of a Kind";
  if (rank >= 2) return " with 2 Pair";
  if (rank >= 1) return " with 1 Pair";
  if (rank >= 0) return " with High Card";
  return "";
}

TableManager* TableManager::Instance(platform::Engine& engine) {
  return engine.slot<TableManager>().get();
}

// --- lifecycle ---

void TableManager::on_created() {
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
  for (const auto& p : c->players()) roomPlayers_[p.number] = p.name;
  roomMaster_ = c->master_number();
  awaitingSync_ = !c->is_master();
  std::string why;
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
  BigBootMoney = privousStack = 2 * *boot;
  return true;
}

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
    auto held = std::exchange(held_, {});
    for (auto& h : held) h.run();
    return;
  }
  auto sync = std::find_if(held_.begin(), held_.end(), [](const Held& h) { return h.sync; });
  if (sync != held_.end()) {
    auto run = std::move(sync->run);
    held_.erase(sync);
    run();
  }
}

cards::CardDetail* TableManager::card_back() const {
  return cards ? &(*cards)[cards::kCardBackIndex] : nullptr;
}

void TableManager::on_fixed_step() {
  if (pot) pot->set_text(std::to_string(potMoney));
  platform::net::NetClient* c = net();
  if (!isThisMasterTable || awaitingSync_ || !cards || !c || !c->is_master()) return;
  if (!isRoundStared) {
    int eligible = 0;
    for (CardPlayerManager* s : seat_objects())
      if (s->isElegible && entry_of(newPlayersList, s->owner_number())) ++eligible;
    if (eligible > 1) {
      isRoundStared = true;
      invoke("OnNewRound", kNewRoundDelay);
    }
  }
  if (IscardsDistributed && !isRoundOver) {
    timer += kTimerStep;
    if (timer >= kTurnTimeOut) {
      rpc_via_room("PackAndChangeTurn", turnNumber);
      timer = 0;
    }
  }
}

void TableManager::on_focus(bool has_focus) {
  if (!has_focus) log_debug("leaving room because of Pause");
}
void TableManager::on_pause(bool paused) {
  if (paused) log_debug("leaving room because of Pause");
}

void TableManager::on_stream_write(platform::net::StreamWriter& w) {
  w.put(timer);
}
void TableManager::on_stream_read(platform::net::StreamReader& r) {
  float t = 0;
  if (r.get(t)) timer = t;
}

const platform::MethodTable& TableManager::methods() const {
  static const auto t = platform::MethodTable::of<TableManager>({
      {"OnNewRound", &TableManager::OnNewRound},
      {"StartNewRound", &TableManager::StartNewRound},
      {"LeaveRoom", &TableManager::LeaveRoom},
  });
  return t;
}

// --- the room's order ---

void TableManager::order_event(std::function<void()> fn, bool membership, PlayerNumber switched) {
  if (awaitingSync_ || !cards) {
    held_.push_back({std::move(fn), membership, switched});
    return;
  }
  fn();
}

void TableManager::refuse(std::string_view what, std::string_view why) {
  log_warning("TableManager: {} refused: {}", what, why);
}

void TableManager::on_player_entered(const platform::net::NetPlayer& p) {
  order_event([this, p] { roomPlayers_[p.number] = p.name; }, true);
  order_event([this, p] { handle_join(p.number, p.name); });
}

void TableManager::on_player_left(const platform::net::NetPlayer& p) {
  order_event(
      [this, p] {
        roomPlayers_.erase(p.number);
        promisedIds_.erase(p.number);
      },
      true);
  order_event([this, p] {
    log_debug("{} left the table", p.name);
    RemovePlayer(std::to_string(p.number));
  });
}

void TableManager::on_master_switched(const platform::net::NetPlayer& m) {
  platform::net::NetClient* c = net();
  const bool me = c && m.number == c->local_number();
  if (me && awaitingSync_) {
    // Nobody is left who holds the table: start one afresh, in membership as ordered.
    auto held = std::exchange(held_, {});
    awaitingSync_ = false;
    for (auto& h : held)
      if (h.membership) h.run();
    roomMaster_ = m.number;
    currentPlayersList.clear();
    newPlayersList.clear();
    tableIds.clear();
    promisedIds_.clear();
    reset_table_fields();
    seat_all({m.number});
    take_over_as_master();
    return;
  }
  order_event([this, m] { roomMaster_ = m.number; }, true, m.number);
  if (me) order_event([this] { take_over_as_master(); });
}

void TableManager::on_left_room() {
  if (!engine().scene_load_pending()) engine().load_scene(0);
}
void TableManager::on_disconnected(const std::string& cause) {
  log_warning("TableManager: connection lost: {}", cause);
  if (!engine().scene_load_pending()) engine().load_scene(0);
}

void TableManager::seat_object_created(PlayerNumber owner) {
  order_event([this, owner] { seatObjects_.insert(owner); }, true);
}
void TableManager::seat_object_destroyed(PlayerNumber owner) {
  order_event(
      [this, owner] {
        if (auto it = seatObjects_.find(owner); it != seatObjects_.end()) seatObjects_.erase(it);
      },
      true);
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

void TableManager::seat_all(const std::vector<PlayerNumber>& players) {
  for (PlayerNumber n : players) {
    auto e = std::make_shared<PlayerDetail>();
    if (const auto* p = net() ? net()->find_player(n) : nullptr) e->pp = *p;
    e->netId = n;
    e->card1 = e->card2 = card_back();
    e->tableId = lowest_free_id();
    tableIds.push_back(e->tableId);
    currentPlayersList.push_back(e);
    newPlayersList.push_back(e);
  }
  for (CardPlayerManager* s : seat_objects()) s->AssTableId();
}

void TableManager::AssignTableID() {
  std::vector<PlayerNumber> players;
  for (auto& [n, name] : roomPlayers_)
    if (!entry_of(newPlayersList, n)) players.push_back(n);
  seat_all(players);
}

void TableManager::handle_join(PlayerNumber n, const std::string& name) {
  platform::net::NetClient* c = net();
  if (!c || roomMaster_ != c->local_number()) return;
  isThisMasterTable = true;
  log_debug("{}", name);
  send_sync_and_seat(n);
}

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
  if (!entry_of(newPlayersList, me) && !promisedIds_.count(me)) {
    const int32_t id = lowest_free_id();
    promisedIds_[me] = id;
    rpc_via_room("AddNewPlayer", tm_msg::write_new_seat({me, id}));
  }
  for (auto& [n, name] : roomPlayers_)
    if (n != me) send_sync_and_seat(n);
}

void TableManager::AddNewPlayer(std::string PlayerInfo, const RpcInfo&) {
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
    promisedIds_.erase(s->netId);
    auto e = std::make_shared<PlayerDetail>();
    e->netId = s->netId;
    e->tableId = s->tableId;
    e->card1 = e->card2 = card_back();
    if (const auto* p = net() ? net()->find_player(s->netId) : nullptr) e->pp = *p;
    newPlayersList.push_back(e);
    tableIds.push_back(e->tableId);
    for (CardPlayerManager* seat : seat_objects()) seat->AssTableId();
  });
}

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
  if (fig->IscardsDistributed && !fig->isRoundOver &&
      (fig->turnIndex < 0 || static_cast<size_t>(fig->turnIndex) >= hand->size() ||
       !contains(*hand, fig->realTurnId)))
    return refuse("SyncFirstTime", "the turn is outside the hand list");

  auto make = [&](const tm_msg::SeatItem& s) {
    auto e = std::make_shared<PlayerDetail>();
    e->netId = s.netId;
    e->tableId = s.tableId;
    e->card1 = cards::find_card(*cards, s.card1);
    e->card2 = cards::find_card(*cards, s.card2);
    if (const auto* p = net() ? net()->find_player(s.netId) : nullptr) e->pp = *p;
    return e;
  };
  currentPlayersList.clear();
  newPlayersList.clear();
  tableIds.clear();
  inGameTableIds.clear();
  for (auto& s : *cur) currentPlayersList.push_back(make(s));
  for (auto& s : *seat) {
    std::shared_ptr<PlayerDetail> shared;
    for (auto& e : currentPlayersList)
      if (e->netId == s.netId && e->tableId == s.tableId) shared = e;
    newPlayersList.push_back(shared ? shared : make(s));
  }
  for (auto& e : newPlayersList) tableIds.push_back(e->tableId);
  inGameTableIds = *hand;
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
  if (isRoundOver) schedule_start_new_round();

  // Replay what came since: everything after the join, or after the master
  // change at which the sender took the table over.
  awaitingSync_ = false;
  auto held = std::exchange(held_, {});
  size_t from = 0;
  for (size_t i = 0; i < held.size(); ++i)
    if (held[i].switchedTo == info.sender) from = i + 1;
  for (size_t i = 0; i < held.size(); ++i)
    if (held[i].membership || i >= from) order_event(std::move(held[i].run));
}

// --- dealing ---

void TableManager::OnNewRound() {
  platform::net::NetClient* c = net();
  if (!c || !c->is_master() || !cards) {
    isRoundStared = false;
    return;
  }
  selectedCards.clear();
  std::vector<int32_t> inDeal;
  for (int32_t id : tableIds) {
    auto e = entry_with_table_id(newPlayersList, id);
    CardPlayerManager* s = e ? seat_object_of(e->netId) : nullptr;
    if (s && s->isElegible && has_seat_object(e->netId)) inDeal.push_back(id);
  }
  std::sort(inDeal.begin(), inDeal.end());
  if (inDeal.size() < 2) {
    log_debug("TableManager: fewer than two seats can play; no cards sent");
    isRoundStared = false;
    return;
  }
  auto draw = [&] {
    int32_t card = engine().random().uniform_int(0, cards::kPlayingCards - 1);
    while (contains(selectedCards, card))
      card = engine().random().uniform_int(0, cards::kPlayingCards - 1);
    selectedCards.push_back(card);
    return card;
  };
  std::vector<tm_msg::HoleCardItem> items;
  for (auto& e : newPlayersList) {
    const int32_t a = draw();
    const int32_t b = draw();
    items.push_back({e->tableId, a, b});
  }
  std::array<int32_t, 5> comm{};
  for (auto& x : comm) x = draw();
  send_unit(platform::net::RpcMode::via_room,
            {call("syncPlayerList", tm_msg::write_hand_list(inDeal)),
             call("DistributeCards", tm_msg::write_hole_cards(items), smallbootTableId,
                  tm_msg::write_community_cards(comm)),
             call("FirstTurn")});
}

void TableManager::syncPlayerList(std::optional<std::string> inDeal, const RpcInfo&) {
  order_event([this, inDeal] {
    stage_ = {};
    auto ids = tm_msg::read_hand_list(inDeal);
    if (!ids) return refuse("syncPlayerList", "the deal list does not parse");
    stage_.step = 1;
    stage_.inDeal = *ids;
  });
}

void TableManager::DistributeCards(std::string playercardInfo, int32_t, std::string commCardsInfo,
                                   const RpcInfo&) {
  order_event([this, playercardInfo, commCardsInfo] {
    if (stage_.step != 1) return refuse("DistributeCards", "not part of a deal");
    stage_.step = 0;
    auto items = tm_msg::read_hole_cards(playercardInfo);
    auto comm = tm_msg::read_community_cards(commCardsInfo);
    if (!items || !comm) return refuse("DistributeCards", "a card text does not parse");
    std::vector<int32_t> all(comm->begin(), comm->end()), ids;
    for (auto& it : *items) {
      all.push_back(it.card1);
      all.push_back(it.card2);
      ids.push_back(it.tableId);
    }
    for (int32_t c : all)
      if (c < 0 || c >= cards::kPlayingCards)
        return refuse("DistributeCards", "card index out of range");
    if (has_repeats(all)) return refuse("DistributeCards", "a card is dealt twice");
    if (has_repeats(ids)) return refuse("DistributeCards", "a table id has two items");
    stage_.step = 2;
    stage_.items = *items;
    stage_.community = *comm;
  });
}

void TableManager::FirstTurn(const RpcInfo&) {
  order_event([this] {
    if (stage_.step != 2) {
      stage_ = {};
      return refuse("FirstTurn", "not part of a deal");
    }
    DealStage d = std::exchange(stage_, {});
    if (deal_in_play()) return refuse("deal", "a deal is in play");
    // The ending's reset comes first, wherever this client's own timer stands.
    if (isRoundOver || start_new_round_pending()) StartNewRound();
    commit_deal(d);
  });
}

void TableManager::commit_deal(const DealStage& d) {
  auto item_of = [&](int32_t id) -> const tm_msg::HoleCardItem* {
    for (auto& it : d.items)
      if (it.tableId == id) return &it;
    return nullptr;
  };
  std::vector<int32_t> inGame;
  for (int32_t id : d.inDeal) {
    auto e = entry_with_table_id(newPlayersList, id);
    if (e && item_of(id) && has_seat_object(e->netId) && !contains(inGame, id))
      inGame.push_back(id);
  }
  std::sort(inGame.begin(), inGame.end());
  if (inGame.size() < 2) {
    log_warning("TableManager: deal dropped: fewer than two seats left in it");
    isRoundStared = false;
    return;
  }
  // syncPlayerList
  currentPlayersList = newPlayersList;
  inGameTableIds = inGame;
  // DistributeCards
  isRoundStared = true;
  for (auto& e : currentPlayersList) {
    const tm_msg::HoleCardItem* it = item_of(e->tableId);
    e->card1 = it ? &(*cards)[it->card1] : card_back();
    e->card2 = it ? &(*cards)[it->card2] : card_back();
  }
  selectedCards.clear();
  for (auto& it : d.items) {
    selectedCards.push_back(it.card1);
    selectedCards.push_back(it.card2);
  }
  for (size_t i = 0; i < 5; ++i) {
    commonCards[i] = &(*cards)[d.community[i]];
    selectedCards.push_back(d.community[i]);
  }
  show_card_backs();
  IscardsDistributed = true;
  for (CardPlayerManager* s : seat_objects()) s->GameCountUpdate();
  for (int32_t id : inGameTableIds) {
    auto e = entry_with_table_id(currentPlayersList, id);
    if (CardPlayerManager* s = seat_object_of(e->netId)) s->pick_up_cards(e->card1, e->card2);
  }
  // FirstTurn
  if (smallbootTableId < 0 || smallbootTableId >= maxPlayers_) smallbootTableId = 0;
  for (int i = 0; i < maxPlayers_ && !contains(inGameTableIds, smallbootTableId); ++i)
    smallbootTableId = (smallbootTableId + 1) % maxPlayers_;
  markerTableId = smallbootTableId;
  const int32_t n = static_cast<int32_t>(inGameTableIds.size());
  turnIndex = static_cast<int32_t>(
      std::find(inGameTableIds.begin(), inGameTableIds.end(), smallbootTableId) -
      inGameTableIds.begin());
  turnIndex = (turnIndex + 1) % n;
  bigBootTableId = inGameTableIds[static_cast<size_t>(turnIndex)];
  turnIndex = (turnIndex + 1) % n;
  realTurnId = inGameTableIds[static_cast<size_t>(turnIndex)];
  potMoney += SmallBootMoney + BigBootMoney;
  for (CardPlayerManager* s : seat_objects()) s->PlayBoot();
  play(engine(), SoundCue::bootChips);
  smallbootTableId = bigBootTableId;
  timer = 0;
  set_seat_timers_zero();
  ++turnNumber;
}

// --- turns ---

TableManager::PlayerNumber TableManager::owner_of_seat_on_turn() const {
  auto e = entry_with_table_id(currentPlayersList, realTurnId);
  return e ? e->netId : 0;
}

bool TableManager::accept_turn_call(std::string_view method, int32_t turn, PlayerNumber sender,
                                    bool master_may_send, std::optional<int32_t> amount) {
  std::string why;
  if (!deal_in_play() || inGameTableIds.size() < 2)
    why = "no deal in play";
  else if (turn != turnNumber)
    why = "stale turn number";
  else if (sender != owner_of_seat_on_turn() && !(master_may_send && sender == roomMaster_))
    why = "the sender does not hold the seat on turn";
  else if (const int64_t most = int64_t{10} * roundNumber * SmallBootMoney;
           amount && (*amount < 0 || *amount > most))
    why = "amount " + std::to_string(*amount) + " outside 0 to " + std::to_string(most);
  confirm_own_call(method, turn, sender, why.empty());
  if (why.empty()) return true;
  log_warning("TableManager: {} for turn {} from player {} dropped: {}", method, turn, sender, why);
  return false;
}

void TableManager::confirm_own_call(std::string_view method, int32_t turn, PlayerNumber sender,
                                    bool applied) {
  platform::net::NetClient* c = net();
  // Only the echo of the press itself settles it: the master's time-out fold
  // for the same turn is another call.
  if (!pendingAction_ || !c || sender != c->local_number() || pendingAction_->method != method ||
      pendingAction_->turn != turn)
    return;
  PendingAction p = *std::exchange(pendingAction_, std::nullopt);
  if (applied) return;
  CardPlayerManager* lp = CardPlayerManager::LocalPlayerInstance(engine());
  if (!lp) return;
  if (p.paid > 0) {
    lp->change_chips(p.paid);
    log_debug("TableManager: {} chips paid back: the call came too late", p.paid);
  }
  auto e = entry_of(currentPlayersList, c->local_number());
  if (e && contains(inGameTableIds, e->tableId) && lp->myStatus != "Fold")
    lp->myStatus = p.statusBefore;
}

void TableManager::set_seat_timers_zero() {
  for (CardPlayerManager* s : seat_objects()) {
    s->timer = 0;
    if (s->timerImage) s->timerImage->set_fill_amount(0);
  }
}

void TableManager::advance() {
  timer = 0;
  realTurnId = inGameTableIds[static_cast<size_t>(turnIndex)];
  set_seat_timers_zero();
  ++turnNumber;
}

void TableManager::marker_fix_up() {
  if (inGameTableIds.empty()) return;
  for (int i = 0; i < maxPlayers_ && !contains(inGameTableIds, markerTableId); ++i)
    markerTableId = (markerTableId + 1) % maxPlayers_;
}

void TableManager::betting_round_close() {
  if (realTurnId != markerTableId) return;
  ++roundNumber;
  AnimateCards();
  currentStack = 0;
  for (CardPlayerManager* s : seat_objects()) s->resateStatus(false);
  log_debug("Game Round {}", roundNumber);
}

void TableManager::showdown_check() {
  if (roundNumber != 5) return;
  log_debug("Game Over ");
  isRoundOver = true;
  ++turnNumber;
  GetWinner();
  play(engine(), SoundCue::winSound);
}

void TableManager::ChangeTurn(int32_t curstk, int32_t turn, const RpcInfo& info) {
  order_event([this, curstk, turn, info] {
    if (!accept_turn_call("ChangeTurn", turn, info.sender, false, curstk)) return;
    currentStack = curstk;
    turnIndex = (turnIndex + 1) % static_cast<int32_t>(inGameTableIds.size());
    advance();
    potMoney += currentStack;
    privousStack = currentStack;
    marker_fix_up();
    betting_round_close();
    showdown_check();
    play(engine(), SoundCue::callChips);
  });
}

void TableManager::CheckAndChangeTurn(bool isAllIn, int32_t turn, const RpcInfo& info) {
  order_event([this, isAllIn, turn, info] {
    if (!accept_turn_call("CheckAndChangeTurn", turn, info.sender, false)) return;
    if (!isAllIn) play(engine(), SoundCue::checkSound);
    turnIndex = (turnIndex + 1) % static_cast<int32_t>(inGameTableIds.size());
    advance();
    marker_fix_up();
    betting_round_close();
    showdown_check();
  });
}

void TableManager::PackAndChangeTurn(int32_t turn, const RpcInfo& info) {
  order_event([this, turn, info] {
    if (!accept_turn_call("PackAndChangeTurn", turn, info.sender, true)) return;
    fold_seat_on_turn();
  });
}

void TableManager::hide_panel_and_clear_seat_timers(bool clear_panel_flags) {
  timer = 0;
  if (actionPanel) actionPanel->set_active(false);
  for (CardPlayerManager* s : seat_objects()) {
    s->timer = 0;
    if (s->timerImage) s->timerImage->set_fill_amount(0);
    if (clear_panel_flags) s->isActionPanelSet = false;
  }
}

void TableManager::fold_seat_on_turn() {
  for (CardPlayerManager* s : seat_objects()) s->OnFoldButton();
  play(engine(), SoundCue::cardFold);
  std::erase(inGameTableIds, realTurnId);
  hide_panel_and_clear_seat_timers(true);
  ++turnNumber;
  if (inGameTableIds.size() < 2) return end_with_one_left();
  turnIndex = turnIndex % static_cast<int32_t>(inGameTableIds.size());
  realTurnId = inGameTableIds[static_cast<size_t>(turnIndex)];
  marker_fix_up();
  betting_round_close();
  showdown_check();
}

void TableManager::end_with_one_left() {
  if (isRoundOver || inGameTableIds.empty()) return;
  log_debug("Game Over in Only One Player Left");
  isRoundOver = true;
  ++turnNumber;
  winTableId.push_back(inGameTableIds.front());
  if (winnerDisplayText) {
    auto e = entry_with_table_id(currentPlayersList, winTableId.front());
    winnerDisplayText->set_text("Winner is " +
                                platform::rich_text_escape(e && e->pp ? e->pp->name : ""));
  }
  OnGameOver();
  play(engine(), SoundCue::winSound);
}

void TableManager::AnimateCards() {
  if (!commonCardPerent) return;
  auto reveal = [&](size_t i) {
    if (platform::GameObject* c = commonCardPerent->child(i))
      if (auto* a = c->get_component<platform::Animation>()) a->play();
  };
  if (roundNumber == 2) {
    reveal(0);
    reveal(1);
    reveal(2);
  } else if (roundNumber == 3) {
    reveal(3);
  } else if (roundNumber == 4) {
    reveal(4);
  }
}

void TableManager::SetCommonCards() {
  if (!commonCardPerent || roundNumber < 2 || roundNumber > 4) return;
  const size_t last = static_cast<size_t>(roundNumber);  // 2 -> 0..2, 3 -> 0..3, 4 -> 0..4
  for (size_t i = 0; i <= last && i < 5; ++i)
    if (platform::GameObject* c = commonCardPerent->child(i))
      if (auto* img = c->get_component<platform::Image>(); img && commonCards[i])
        img->set_picture(commonCards[i]->cardImage);
}

void TableManager::show_card_backs() {
  if (!commonCardPerent || !card_back()) return;
  for (size_t i = 0; i < 5; ++i)
    if (platform::GameObject* c = commonCardPerent->child(i))
      if (auto* img = c->get_component<platform::Image>()) img->set_picture(card_back()->cardImage);
}

// --- showdown ---

double TableManager::rank_of_entry(const PlayerDetail& e) {
  std::vector<std::string> codes;
  for (const cards::CardDetail* c : {e.card1, e.card2, commonCards[0], commonCards[1],
                                     commonCards[2], commonCards[3], commonCards[4]}) {
    if (!c || c == card_back()) return -1;
    codes.push_back(c->cardValue);
  }
  return cards::Hand(std::move(codes)).getRank();
}

void TableManager::GetWinner() {
  std::string text;
  for (int32_t id : inGameTableIds) {
    auto e = entry_with_table_id(currentPlayersList, id);
    if (!e) continue;
    log_debug("here rank will get ");
    const double r = rank_of_entry(*e);
    log_debug("Rank :{}", cards::rank_value_text(r));
    const std::string name = platform::rich_text_escape(e->pp ? e->pp->name : "");
    if (r == winRank) {
      winTableId.push_back(id);
      text += " and " + name;
    }
    if (r > winRank) {
      winTableId.clear();
      winRank = r;
      text = "Winner is " + name;
      winTableId.push_back(id);
    }
    if (CardPlayerManager* s = seat_object_of(e->netId)) s->ShowCards();
    play(engine(), SoundCue::cardReveling);
  }
  text += hand_description(winRank);
  if (winnerDisplayText) winnerDisplayText->set_text(text);
  for (int32_t id : winTableId)
    if (CardPlayerManager* s = seat_for_table_id(currentPlayersList, id)) {
      if (platform::Image* f = s->frame_image()) f->set_fill_amount(1);
      s->invoke_repeating("HilightWinner", 0, 0.5);
      s->AddWinMony();
      s->isActionPanelSet = false;
    }
  schedule_start_new_round();
}

void TableManager::OnGameOver() {
  CardPlayerManager* winner =
      winTableId.empty() ? nullptr : seat_for_table_id(currentPlayersList, winTableId.front());
  for (CardPlayerManager* s : seat_objects()) {
    if (s == winner) {
      if (platform::Image* f = s->frame_image()) f->set_fill_amount(1);
      s->invoke_repeating("HilightWinner", 0, 0.5);
      s->AddWinMony();
    } else if (platform::Image* f = s->frame_image()) {
      f->set_fill_amount(0);
    }
    s->isActionPanelSet = false;
  }
  schedule_start_new_round();
}

void TableManager::schedule_start_new_round() {
  cancel_invoke("StartNewRound");
  invoke("StartNewRound", kStartNewRoundDelay);
}

void TableManager::reset_table_fields() {
  winTableId.clear();
  isRoundStared = false;
  IscardsDistributed = false;
  isRoundOver = false;
  turnIndex = 0;
  timer = 0;
  potMoney = 0;
  roundNumber = 1;
  privousStack = BigBootMoney;
  currentStack = 0;
  winRank = 0;
  inGameTableIds.clear();
  selectedCards.clear();
  for (auto& c : commonCards) c = card_back();
}

void TableManager::StartNewRound() {
  cancel_invoke("StartNewRound");
  play(engine(), SoundCue::cardShuffling);
  isRoundOver = false;
  if (winnerDisplayText) winnerDisplayText->set_text("");
  for (CardPlayerManager* s : seat_objects()) {
    s->cancel_invoke();
    if (platform::Image* f = s->frame_image()) {
      f->set_color(platform::Color::green());
      f->set_fill_amount(0);
    }
    s->isgetmyHand = false;
    s->resateStatus(true);
    s->ResetPlayer();
  }
  reset_table_fields();
  show_card_backs();
}

// --- leaving ---

void TableManager::RemovePlayer(std::string PlayerInfo) {
  auto n = tm_msg::parse_int(PlayerInfo);
  if (!n) return refuse("RemovePlayer", "not a player number");
  std::erase_if(currentPlayersList, [&](auto& e) { return e->netId == *n; });
  const PlayerList copy = newPlayersList;
  for (auto& e : copy) {
    if (e->netId != *n) continue;
    std::erase(tableIds, e->tableId);
    std::erase(newPlayersList, e);
    RemoveLevavedPlayer(e->tableId);
  }
}

void TableManager::RemoveLevavedPlayer(int32_t i) {
  auto it = std::find(inGameTableIds.begin(), inGameTableIds.end(), i);
  if (it == inGameTableIds.end()) return;
  if (!deal_in_play()) {
    // Between deals or after an ending: the lists only.
    inGameTableIds.erase(it);
    return;
  }
  if (i == realTurnId) return fold_seat_on_turn();
  const int32_t pos = static_cast<int32_t>(it - inGameTableIds.begin());
  inGameTableIds.erase(it);
  if (pos < turnIndex) --turnIndex;
  if (inGameTableIds.size() != 1) return;
  for (CardPlayerManager* s : seat_objects()) s->OnFoldButton();
  play(engine(), SoundCue::cardFold);
  hide_panel_and_clear_seat_timers(true);
  end_with_one_left();
}

void TableManager::LeaveRoom() {
  platform::net::NetClient* c = net();
  if (c && c->leaving()) return;
  // The room may still order a deal or an ending that concerns this seat
  // before the leave; the menu loads once the room confirms the leave.
  if (c && c->leave_room()) return;
  if (!engine().scene_load_pending()) engine().load_scene(0);
}

void TableManager::QuitApplication() {
  engine().quit();
}

// --- panel handlers ---

bool TableManager::may_press(const CardPlayerManager* lp) const {
  const platform::net::NetClient* c = net();
  // A call sent after the leave request would never be ordered nor paid back.
  return lp && c && !c->leaving() && !pendingAction_ && deal_in_play() &&
         owner_of_seat_on_turn() == lp->owner_number();
}

void TableManager::OncallButton() {
  CardPlayerManager* lp = CardPlayerManager::LocalPlayerInstance(engine());
  if (!may_press(lp)) return;
  const std::string before = lp->myStatus;
  const int32_t amount = lp->OnCallButton();
  pendingAction_ = PendingAction{"ChangeTurn", turnNumber, amount, before};
  rpc_via_room("ChangeTurn", amount, turnNumber);
}

void TableManager::OnCheckButton(bool isAllIn) {
  CardPlayerManager* lp = CardPlayerManager::LocalPlayerInstance(engine());
  if (!may_press(lp)) return;
  const std::string before = lp->myStatus;
  lp->OnCheckButton(isAllIn);
  pendingAction_ = PendingAction{"CheckAndChangeTurn", turnNumber, 0, before};
  rpc_via_room("CheckAndChangeTurn", isAllIn, turnNumber);
}

void TableManager::OnFoldButton() {
  CardPlayerManager* lp = CardPlayerManager::LocalPlayerInstance(engine());
  if (!may_press(lp)) return;
  const std::string before = lp->myStatus;
  lp->OnFoldButton();
  pendingAction_ = PendingAction{"PackAndChangeTurn", turnNumber, 0, before};
  rpc_via_room("PackAndChangeTurn", turnNumber);
}

void TableManager::OnRaiseSlider() {
  if (CardPlayerManager* lp = CardPlayerManager::LocalPlayerInstance(engine()))
    lp->OnRaisSliderChange();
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

CardPlayerManager* TableManager::seat_for_table_id(const PlayerList& list, int32_t id) const {
  auto e = entry_with_table_id(list, id);
  return e ? seat_object_of(e->netId) : nullptr;
}

std::shared_ptr<PlayerDetail> TableManager::entry_of(const PlayerList& list,
                                                     PlayerNumber netId) const {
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
  if (auto it = roomPlayers_.find(n); it != roomPlayers_.end()) return it->second;
  if (const auto* c = net())
    if (const auto* p = c->find_player(n)) return p->name;
  return {};
}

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
  return f;
}

}  // namespace table
