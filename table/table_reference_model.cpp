/*
 * Replays the room's messages, in order, into one table state. apply() tracks members and the
 * master, checks a unit of calls as a whole, then passes its calls to seating, the staged deal or
 * the seat on turn. A refused call leaves seats and chips as they were and is counted by reason,
 * while a broken chip rule is kept in fault_, first one only. Chips reach a player's total through
 * pay() alone, with the pot held apart, so balance() can check the sum. An ended deal stays
 * readable until reset(), the next deal or a fresh table clears it.
 */
#include "table/table_reference_model.h"

#include <algorithm>

#include "cards/card_code.h"
#include "cards/hand.h"
#include "table/table_messages.h"

namespace table::model {

namespace msg = table_messages;
using platform::net::Call;
using platform::net::Value;
using platform::net::Values;

namespace {

// A call addressed to another view makes unit_allowed() refuse its whole unit.
constexpr platform::net::ViewId kTableView = 1;

bool has(const std::vector<int32_t>& v, int32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// The winner text's hand description, from the best hand rank value down.
std::string description(double rank) {
  // The first threshold reached wins, so 8.14 must stand before 8. A rank of 5.1 passes over the
  // rows down to 6 and stops at the flush.
  static const std::pair<double, const char*> rows[] = {
      {8.14, " with Royal Flush"}, {8, " with Straight Flush"}, {7, " with 4 of a Kind"},
      {6, " with Full House"},     {5, " with Flush"},          {4, " with Straight"},
      {3, " with 3 of a Kind"},    {2, " with 2 Pair"},         {1, " with 1 Pair"},
      {0, " with High Card"}};
  for (auto& [at_least, text] : rows)
    if (rank >= at_least) return text;
  // Only a rank below 0 gets here. showdown() starts from winRank 0 and only raises it, so its
  // text gets one of the rows.
  return "";
}

// Who may send each table method and what its arguments are.
struct Signature {
  const char* method;
  bool masterOnly;
  std::vector<int> kinds;  // variant index of each argument; -1: text or absent text
};
// Kinds are positions in the Value variant: 1 is int32_t, 2 is bool, 4 is text and 0 is absent.
// They must match the std::get calls further down, which throw on another type. Each turn call
// carries its turn number last.
const Signature kMethods[] = {
    {"syncPlayerList", true, {-1}},
    {"DistributeCards", true, {4, 1, 4}},
    {"FirstTurn", true, {}},
    {"AddNewPlayer", true, {4}},
    {"SyncFirstTime", true, {-1, -1, 4, 4, -1}},
    {"ChangeTurn", false, {1, 1}},
    {"CheckAndChangeTurn", false, {2, 1}},
    {"PackAndChangeTurn", false, {1}},
};

// Guards the unchecked std::get calls that follow dispatch: both the number of arguments and each
// variant index must match before a call is acted on.
bool args_fit(const Values& args, const std::vector<int>& kinds) {
  if (args.size() != kinds.size()) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    const int k = static_cast<int>(args[i].index());
    if (kinds[i] == -1 ? (k != 0 && k != 4) : k != kinds[i]) return false;
  }
  return true;
}

std::optional<std::string> text_or_absent(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

}  // namespace

ReferenceTable::ReferenceTable(int maxPlayers, int32_t smallBoot)
    : maxPlayers_(maxPlayers), SB_(smallBoot), BB_(2 * smallBoot) {
  // The same resting values that reset() writes, so a new table reads like a cleared one.
  deal_.privousStack = BB_;
  deal_.board.fill(cards::kCardBackIndex);
}

void ReferenceTable::start_created(PlayerNumber creator, const std::string& name) {
  members_ = {{creator, name}};
  master_ = creator;
  holding_ = {creator};
  seats_ = {{creator, 0}};  // the first master seats itself
  known_ = true;
}

// Everyone but the anchor is taken to hold the table already. Until adopt() or fresh_table() sets
// known_, apply() follows only members, the master and who holds a table.
void ReferenceTable::start_unknown(const std::vector<platform::net::PlayerEntry>& members,
                                   PlayerNumber master, PlayerNumber anchor, bool anchorHolds) {
  members_.clear();
  holding_.clear();
  for (auto& m : members) {
    members_[m.number] = m.name;
    if (m.number != anchor || anchorHolds) holding_.insert(m.number);
  }
  master_ = master;
  // Must come before reset(), which zeroes the pot; otherwise chips already paid in would vanish
  // from balance().
  if (phase_ == Phase::playing) abandoned_ += deal_.pot;
  known_ = false;
  reset();
}

// Needs members_ filled first, since everyone in the room is then counted as holding the table. No
// pot may be in play, because reset() discards it without recording it.
void ReferenceTable::adopt(const std::map<PlayerNumber, int32_t>& seats, int32_t turnNumber,
                           int32_t smallbootTableId, int32_t bigBootTableId, int32_t markerTableId,
                           int32_t realTurnId) {
  seats_ = seats;
  turnNumber_ = turnNumber;
  smallboot_ = smallbootTableId;
  bigBoot_ = bigBootTableId;
  reset();
  // reset() does not touch these two, so they have to be taken over explicitly.
  deal_.marker = markerTableId;
  deal_.realTurnId = realTurnId;
  holding_.clear();
  for (auto& [n, name] : members_) holding_.insert(n);
  known_ = true;
}

// --- the room's order ---

void ReferenceTable::apply(const platform::net::ServerMessage& m) {
  using namespace platform::net;
  if (auto* j = std::get_if<PlayerJoined>(&m)) {
    // A joiner is not added to holding_ yet. That happens when "AddNewPlayer" names it, and until
    // then its becoming master starts a fresh table.
    members_[j->player.number] = j->player.name;
  } else if (auto* l = std::get_if<PlayerLeft>(&m)) {
    members_.erase(l->number);
    holding_.erase(l->number);
    // While the table is unknown there are no reliable seats to update, so only the two sets above
    // change.
    if (known_) leave(l->number);
  } else if (auto* c = std::get_if<MasterChanged>(&m)) {
    master_ = c->number;
    // A newcomer that becomes master before anyone gave it the table starts a fresh one.
    if (!holding_.count(c->number)) fresh_table(c->number);
  } else if (auto* r = std::get_if<RpcEvent>(&m)) {
    if (known_) return call(r->sender, r->calls);
    // Not following the table: only who holds one.
    if (unit_allowed(r->sender, r->calls))
      for (const Call& c : r->calls)
        if (c.method == "AddNewPlayer")
          if (auto s = msg::read_new_seat(std::get<std::string>(c.args[0])))
            holding_.insert(s->netId);
  }
}

// Seats, turn number, boots and any half-received deal start over with the new master alone at
// table id 0. Chip totals and history are kept, and the open pot moves to abandoned_ so that the
// balance still holds.
void ReferenceTable::fresh_table(PlayerNumber master) {
  if (phase_ == Phase::playing) abandoned_ += deal_.pot;
  seats_ = {{master, 0}};
  holding_ = {master};
  turnNumber_ = 0;
  smallboot_ = bigBoot_ = 0;
  stage_ = {};
  deal_ = Deal{};
  deal_.privousStack = BB_;
  deal_.board.fill(cards::kCardBackIndex);
  phase_ = Phase::between;
  known_ = true;
  ++counts_.freshTables;
}

// One bad call refuses the whole unit: wrong view, unknown method, a master's call from someone
// else, or arguments that do not fit. An empty unit is refused too.
bool ReferenceTable::unit_allowed(PlayerNumber sender, const std::vector<Call>& calls) const {
  for (const Call& c : calls) {
    const Signature* sig = nullptr;
    for (const Signature& s : kMethods)
      if (c.method == s.method) sig = &s;
    if (c.view != kTableView || !sig) return false;
    if (sig->masterOnly && sender != master_) return false;
    if (!args_fit(c.args, sig->kinds)) return false;
  }
  return !calls.empty();
}

void ReferenceTable::call(PlayerNumber sender, const std::vector<Call>& calls) {
  if (!unit_allowed(sender, calls)) return drop("unit refused at dispatch");
  // Calls run one by one after the joint check, so one can still be dropped for the state of the
  // table while its neighbours take effect.
  for (const Call& c : calls) {
    if (c.method == "AddNewPlayer") {
      add_new_player(std::get<std::string>(c.args[0]));
    } else if (c.method == "syncPlayerList" || c.method == "DistributeCards" ||
               c.method == "FirstTurn") {
      deal_call(c);
    } else if (c.method == "SyncFirstTime") {
      // Only a newcomer waiting for its table reads it; nobody who holds one.
    } else {
      turn_call(c.method, sender, c.args);
    }
  }
}

// --- seating ---

void ReferenceTable::add_new_player(const std::string& text) {
  auto s = msg::read_new_seat(text);
  if (!s) return drop("new seat text does not parse");
  // Done before the seat checks on purpose: a newcomer whose seat is refused still counts as a
  // holder, so it would not start a fresh table on becoming master.
  holding_.insert(s->netId);  // its "SyncFirstTime" came just before
  if (s->tableId < 0 || s->tableId >= maxPlayers_) return drop("new seat out of range");
  for (auto& [n, id] : seats_)
    if (id == s->tableId) return drop("new seat taken");
  if (!members_.count(s->netId)) return drop("new seat for a player not in the room");
  if (seats_.count(s->netId)) return drop("new seat for a seated player");
  seats_[s->netId] = s->tableId;
}

void ReferenceTable::leave(PlayerNumber n) {
  // The deal's own seat entries go first, even when the player has no current seat. From here on
  // pay() and name_of() find no owner for that table id.
  for (auto it = deal_.owner.begin(); it != deal_.owner.end();)
    it = it->second == n ? deal_.owner.erase(it) : std::next(it);
  auto seat = seats_.find(n);
  if (seat == seats_.end()) return;
  const int32_t id = seat->second;
  seats_.erase(seat);
  auto it = std::find(deal_.inGame.begin(), deal_.inGame.end(), id);
  // A seat that folded or was not dealt in has no part in the turn order, so nothing else changes.
  if (it == deal_.inGame.end()) return;
  // With no deal in play there is no turn to move and no pot to award; winners already set stay as
  // they are.
  if (phase_ != Phase::playing) {
    deal_.inGame.erase(it);
    return;
  }
  // Leaving on turn is a fold, with its new turn number. If that ends the deal it is counted under
  // foldOuts, not leaveOuts.
  if (id == deal_.realTurnId) {
    ++counts_.foldsOnTurnByLeave;
    return fold_on_turn();
  }
  ++counts_.leavesOffTurn;
  const auto pos = static_cast<int32_t>(it - deal_.inGame.begin());
  deal_.inGame.erase(it);
  // Keeps the index on the same seat after the list closes up. With {0, 2, 3} and seat 3 on turn
  // at index 2, seat 0 leaving gives {2, 3} and index 1. The turn number does not change.
  if (pos < deal_.turnIndex) --deal_.turnIndex;
  if (deal_.inGame.size() == 1) {
    ++counts_.leaveOuts;
    one_left();
  }
}

// --- the deal unit ---

void ReferenceTable::deal_call(const Call& c) {
  if (c.method == "syncPlayerList") {
    // A new list discards whatever was staged, even if the list itself then fails to parse.
    stage_ = {};
    auto ids = msg::read_hand_list(text_or_absent(c.args[0]));
    if (!ids) return drop("deal list does not parse");
    stage_.step = 1;
    stage_.inDeal = *ids;
    return;
  }
  if (c.method == "DistributeCards") {
    if (stage_.step != 1) return drop("cards outside a deal unit");
    // Cleared before parsing, so refused cards leave no stage behind and the following "FirstTurn"
    // is dropped as well.
    stage_.step = 0;
    auto items = msg::read_hole_cards(std::get<std::string>(c.args[0]));
    auto comm = msg::read_community_cards(std::get<std::string>(c.args[2]));
    if (!items || !comm) return drop("card text does not parse");
    std::set<int> cardsSeen;
    std::set<int32_t> idsSeen;
    size_t n = 0;
    for (int x : *comm) cardsSeen.insert(x), ++n;
    for (auto& it : *items) {
      cardsSeen.insert(it.card1);
      cardsSeen.insert(it.card2);
      n += 2;
      if (!idsSeen.insert(it.tableId).second) return drop("table id with two items");
    }
    // Duplicates shrink the set but not the count: three hands and the board make 5 + 6 = 11
    // cards, which must give 11 distinct values.
    if (cardsSeen.size() != n) return drop("card dealt twice");
    // The set is sorted and holds at least one board card, so its first and last values cover the
    // whole range. showdown() indexes the deck with these numbers unchecked.
    if (*cardsSeen.begin() < 0 || *cardsSeen.rbegin() >= cards::kPlayingCards)
      return drop("card index out of range");
    stage_.step = 2;
    stage_.items = *items;
    stage_.community = *comm;
    return;
  }
  // FirstTurn
  if (stage_.step != 2) {
    stage_ = {};
    return drop("first turn outside a deal unit");
  }
  // Emptied before the phase checks, so a refused deal cannot be started by a second "FirstTurn".
  Stage s = std::exchange(stage_, {});
  if (phase_ == Phase::playing) return drop("deal while a deal is in play");
  // Clears the old result even if commit() then drops the new deal for want of players.
  if (phase_ == Phase::ended) reset();
  commit(s);
}

// A listed id is dealt in only if it is seated, has cards and is not a repeat. With fewer than two
// left, the deal is counted as dropped and boots and turn number stay put.
void ReferenceTable::commit(const Stage& s) {
  std::vector<int32_t> inGame;
  for (int32_t id : s.inDeal) {
    bool seated = false, item = false;
    for (auto& [n, t] : seats_) seated |= t == id;
    for (auto& it : s.items) item |= it.tableId == id;
    if (seated && item && !has(inGame, id)) inGame.push_back(id);
  }
  // Ascending table id is the turn order that every index into inGame relies on.
  std::sort(inGame.begin(), inGame.end());
  if (inGame.size() < 2) {
    ++counts_.dealsDropped;
    return;
  }
  Deal d;
  d.inGame = inGame;
  for (auto& [n, t] : seats_) d.owner[t] = n;
  for (auto& it : s.items) d.holes[it.tableId] = {it.card1, it.card2};
  d.board = s.community;
  int32_t small = smallboot_ < 0 || smallboot_ >= maxPlayers_ ? 0 : smallboot_;
  // Walks up, wrapping at maxPlayers_, to the first seat in the deal. With smallboot_ 2 and {1, 3,
  // 4} dealt in, small becomes 3, big 4, and the turn starts at seat 1. With two seats, (pos + 2)
  // % 2 is pos, so the small boot acts first.
  for (int i = 0; i < maxPlayers_ && !has(inGame, small); ++i) small = (small + 1) % maxPlayers_;
  const auto n = static_cast<int32_t>(inGame.size());
  const auto pos =
      static_cast<int32_t>(std::find(inGame.begin(), inGame.end(), small) - inGame.begin());
  const int32_t big = inGame[static_cast<size_t>((pos + 1) % n)];
  d.marker = small;
  d.turnIndex = (pos + 2) % n;
  d.realTurnId = inGame[static_cast<size_t>(d.turnIndex)];
  d.round = 1;
  d.currentStack = 0;
  d.privousStack = BB_;
  d.pot = SB_ + BB_;
  d.board = s.community;
  deal_ = d;
  // Checked before the boots are taken, while chips_of() still shows what each seat came in with.
  for (int32_t id : inGame)
    if (chips_of(deal_.owner[id]) < BB_ && fault_.empty())
      fault_ = "seat " + std::to_string(id) + " was dealt in with fewer chips than the big boot";
  // Needs deal_ assigned already, because pay() finds the player through deal_.owner.
  pay(small, -SB_, "small boot");
  pay(big, -BB_, "big boot");
  // This deal's big boot is where the search for the next small boot begins.
  smallboot_ = bigBoot_ = big;
  ++turnNumber_;
  phase_ = Phase::playing;
  ++counts_.deals;
}

// --- turns ---

int32_t ReferenceTable::seat_on_turn_owner() const {
  // 0 stands for no owner. turn_call() refuses sender 0 as an owner, so a seat without one matches
  // nobody.
  auto it = deal_.owner.find(deal_.realTurnId);
  return it == deal_.owner.end() ? 0 : it->second;
}

void ReferenceTable::turn_call(const std::string& method, PlayerNumber sender, const Values& a) {
  const int32_t turn = std::get<int32_t>(a.back());
  const bool pack = method == "PackAndChangeTurn";
  const int32_t seat = deal_.realTurnId;
  const bool byOwner = sender != 0 && sender == seat_on_turn_owner();
  if (phase_ != Phase::playing || deal_.inGame.size() < 2) return drop("no deal in play");
  // The number rises with every turn change, so a repeated or late call no longer matches.
  if (turn != turnNumber_) return drop("stale turn number");
  // The master may fold another player's seat, but cannot pay or check for it.
  if (!byOwner && !(pack && sender == master_)) return drop("sender does not hold the seat");
  if (method == "ChangeTurn") {
    const int32_t amount = std::get<int32_t>(a[0]);
    // Computed in 64 bits so the product cannot overflow. With SB_ 50 in round 2 the limit is 10 *
    // 2 * 50 = 1000.
    if (amount < 0 || int64_t{amount} > int64_t{10} * deal_.round * SB_)
      return drop("amount outside the limit");
    deal_.currentStack = amount;
    pay(seat, -amount, "payment");
    deal_.paid.insert(seat);
    // Must run before move_turn(), while realTurnId still names the seat that paid.
    if (chips_of(seat_on_turn_owner()) == 0) ++counts_.allIns;
    deal_.turnIndex = (deal_.turnIndex + 1) % static_cast<int32_t>(deal_.inGame.size());
    move_turn();
    // Must precede after_turn_change(), which can reach the showdown and pay out the pot.
    deal_.pot += amount;
    deal_.privousStack = amount;
    return after_turn_change();
  }
  if (method == "CheckAndChangeTurn") {
    const bool allIn = std::get<bool>(a[0]);
    // Boots do not enter paid, so a seat needs a "ChangeTurn" earlier in this deal before it can
    // pass as all in.
    if (allIn && !deal_.paid.count(seat)) return drop("all-in pass from a seat that never paid");
    if (!allIn && (deal_.round == 1 || deal_.currentStack != 0))
      return drop("check while a stake is owed");
    if (allIn) ++counts_.allInPasses;
    // Only a payment of the whole stack makes a seat all in, and it wins nothing before the end.
    if (allIn && chips_of(seat_on_turn_owner()) != 0 && fault_.empty())
      fault_ = "seat " + std::to_string(seat) + " passed as all in while it still had chips";
    deal_.turnIndex = (deal_.turnIndex + 1) % static_cast<int32_t>(deal_.inGame.size());
    move_turn();
    return after_turn_change();
  }
  if (!byOwner) ++counts_.masterFolds;
  fold_on_turn();
}

// The caller sets turnIndex first; this only looks up the seat and makes older turn calls stale.
void ReferenceTable::move_turn() {
  deal_.realTurnId = deal_.inGame[static_cast<size_t>(deal_.turnIndex)];
  ++turnNumber_;
}

void ReferenceTable::after_turn_change() {
  // The marker's seat may have folded or left. With marker 3, {1, 4} still in and five seats, it
  // moves on to 4, so the round can still close.
  for (int i = 0; i < maxPlayers_ && !has(deal_.inGame, deal_.marker); ++i)
    deal_.marker = (deal_.marker + 1) % maxPlayers_;
  if (deal_.realTurnId == deal_.marker) {
    ++deal_.round;
    deal_.currentStack = 0;
    ++counts_.roundsClosed;
  }
  // Closing the fourth betting round raises round to 5, which stays visible until the table is
  // cleared.
  if (deal_.round == 5) showdown();
}

void ReferenceTable::fold_on_turn() {
  std::erase(deal_.inGame, deal_.realTurnId);
  ++turnNumber_;
  // Returns before the modulo below, which would divide by zero on an empty list. one_left()
  // raises the turn number again, so a fold that ends the deal adds two.
  if (deal_.inGame.size() < 2) {
    ++counts_.foldOuts;
    return one_left();
  }
  // Erasing the seat slides the next one into its index, so only the end needs wrapping: {0, 2, 3}
  // with index 2 folding leaves {0, 2} and 2 % 2 = 0.
  deal_.turnIndex %= static_cast<int32_t>(deal_.inGame.size());
  deal_.realTurnId = deal_.inGame[static_cast<size_t>(deal_.turnIndex)];
  after_turn_change();
}

// --- endings ---

std::string ReferenceTable::name_of(int32_t tableId) const {
  auto o = deal_.owner.find(tableId);
  if (o == deal_.owner.end()) return "";
  auto m = members_.find(o->second);
  return m == members_.end() ? "" : m->second;
}

// Negative chips are a charge. Without an owner nothing is recorded except the fault, since there
// is no player to book it to.
void ReferenceTable::pay(int32_t tableId, int64_t chips, const char* what) {
  auto o = deal_.owner.find(tableId);
  if (o == deal_.owner.end()) {
    if (fault_.empty()) fault_ = "chips for table id " + std::to_string(tableId) + " with no owner";
    return;
  }
  moved_[o->second] += chips;
  history_[o->second] += std::string(what) + " " + std::to_string(chips) + " (turn " +
                         std::to_string(turnNumber_) + "), ";
  if (chips_of(o->second) < 0 && fault_.empty())
    fault_ = "player " + std::to_string(o->second) + " paid more chips than it had";
}

void ReferenceTable::one_left() {
  if (deal_.inGame.empty()) {
    if (fault_.empty()) fault_ = "a deal in play with no seat left";
    return;
  }
  // balance() counts the pot only while playing, so it is not counted twice once paid out.
  // deal_.pot keeps its amount for expected().
  phase_ = Phase::ended;
  ++turnNumber_;
  deal_.winners = {deal_.inGame.front()};
  deal_.text = "Winner is " + name_of(deal_.inGame.front());
  pay(deal_.inGame.front(), deal_.pot, "last seat standing");
}

void ReferenceTable::showdown() {
  phase_ = Phase::ended;
  ++turnNumber_;
  ++counts_.showdowns;
  for (int32_t id : deal_.inGame) {
    std::vector<std::string> codes;
    for (int c : deal_.holes[id]) codes.emplace_back(cards::kDeckCodes[static_cast<size_t>(c)]);
    for (int c : deal_.board) codes.emplace_back(cards::kDeckCodes[static_cast<size_t>(c)]);
    const double r = cards::Hand(codes).rank_value();
    // The tie test must come before the test for a better hand; the other way round, a new leader
    // would equal its own rank and be listed twice.
    if (r == deal_.winRank) {
      deal_.winners.push_back(id);
      deal_.text += " and " + name_of(id);
    }
    if (r > deal_.winRank) {
      deal_.winners = {id};
      deal_.winRank = r;
      deal_.text = "Winner is " + name_of(id);
    }
  }
  deal_.text += description(deal_.winRank);
  const auto n = static_cast<int32_t>(deal_.winners.size());
  // Guards the divisions below.
  if (n == 0) return;
  if (n > 1) ++counts_.splits;
  // Integer shares: a pot of 100 among three winners pays 33 each, and the odd chip goes to
  // remainders_.
  for (int32_t id : deal_.winners) pay(id, deal_.pot / n, "showdown");
  remainders_ += deal_.pot % n;
}

// Marker, realTurnId, owners, hole cards, boots and turn number carry over. A pot in play must be
// moved to abandoned_ beforehand or balance() no longer sums to zero.
void ReferenceTable::reset() {
  deal_.pot = 0;
  deal_.round = 1;
  deal_.turnIndex = 0;
  deal_.currentStack = 0;
  deal_.privousStack = BB_;
  deal_.winRank = 0;
  deal_.winners.clear();
  deal_.inGame.clear();
  deal_.text.clear();
  deal_.board.fill(cards::kCardBackIndex);
  deal_.paid.clear();
  phase_ = Phase::between;
}

// --- what the tables must show ---

Expected ReferenceTable::expected() const {
  Expected e;
  e.potMoney = deal_.pot;
  e.turnNumber = turnNumber_;
  e.realTurnId = deal_.realTurnId;
  e.turnIndex = deal_.turnIndex;
  e.roundNumber = deal_.round;
  e.markerTableId = deal_.marker;
  e.smallbootTableId = smallboot_;
  e.bigBootTableId = bigBoot_;
  // Both flags stay true after an ending until the table is cleared; isRoundOver tells the two
  // phases apart.
  e.isRoundStared = e.IscardsDistributed = phase_ != Phase::between;
  e.isRoundOver = phase_ == Phase::ended;
  e.inGameTableIds = deal_.inGame;
  e.winTableId = deal_.winners;
  e.winRank = deal_.winRank;
  e.winnerText = deal_.text;
  e.board = deal_.board;
  e.currentStack = deal_.currentStack;
  e.privousStack = deal_.privousStack;
  // Table ids 0 and 2 having paid gives 1 + 4 = 5.
  for (int32_t id : deal_.paid) e.paidSeats |= 1 << id;
  e.seats = seats_;
  return e;
}

int64_t ReferenceTable::balance() const {
  // After boots of 50 and 100 the players stand at -150 and the pot at 150, giving 0. Remainders
  // and abandoned pots stand in for chips that no player received.
  int64_t b = remainders_ + abandoned_ + (phase_ == Phase::playing ? deal_.pot : 0);
  for (auto& [n, c] : moved_) b += c;
  return b;
}

int ReferenceTable::total_dropped() const {
  int n = 0;
  for (auto& [why, k] : counts_.dropped) n += k;
  return n;
}

int64_t ReferenceTable::chips_moved(PlayerNumber n) const {
  auto it = moved_.find(n);
  return it == moved_.end() ? 0 : it->second;
}

std::string ReferenceTable::history_of(PlayerNumber n) const {
  auto it = history_.find(n);
  return it == history_.end() ? "" : it->second;
}

// A player without a set_brought() entry counts from 0, so being dealt in with no winnings raises
// a fault.
int64_t ReferenceTable::chips_of(PlayerNumber n) const {
  auto it = brought_.find(n);
  return (it == brought_.end() ? 0 : it->second) + chips_moved(n);
}

std::string ReferenceTable::describe() const {
  auto ids = [](const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t x : v) s += std::to_string(x) + " ";
    return s;
  };
  std::string s = std::string("model: ") + (known_ ? "" : "(not following) ") +
                  (phase_ == Phase::playing ? "deal in play"
                   : phase_ == Phase::ended ? "deal ended"
                                            : "between deals") +
                  ", master " + std::to_string(master_) + ", turn number " +
                  std::to_string(turnNumber_) + ", in deal " + ids(deal_.inGame) + ", turn " +
                  std::to_string(deal_.realTurnId) + " at " + std::to_string(deal_.turnIndex) +
                  ", round " + std::to_string(deal_.round) + ", pot " + std::to_string(deal_.pot) +
                  "\n  seats:";
  // Printed as player number, then table id.
  for (auto& [n, t] : seats_) s += " " + std::to_string(n) + "@" + std::to_string(t);
  s += "\n  chips moved:";
  for (auto& [n, c] : moved_) s += " " + std::to_string(n) + ":" + std::to_string(c);
  return s + "\n";
}

}  // namespace table::model
