// A reference model of the table for the property test, written from the
// rules of the game rather than from the table's code: seating by the
// master's "AddNewPlayer", the deal unit, boots, turn order, who may send a
// turn call, betting-round close, folds and departures, the showdown and the
// split (ranked by the step-by-step evaluator). It is fed the room's order,
// entry by entry, and says what every table must show and how many chips each
// player's device must have won or paid, so that a rule broken the same way on
// every client is still caught.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/net/messages.h"
#include "table/table_messages.h"

namespace table::model {

using platform::net::PlayerNumber;

// What a table must hold, field by field; the names are the table's.
struct Expected {
  int32_t potMoney = 0;
  int32_t turnNumber = 0;
  int32_t realTurnId = 0, turnIndex = 0;
  int32_t roundNumber = 1;
  int32_t markerTableId = 0;
  int32_t smallbootTableId = 0, bigBootTableId = 0;
  bool isRoundStared = false, IscardsDistributed = false, isRoundOver = false;
  std::vector<int32_t> inGameTableIds;
  std::vector<int32_t> winTableId;
  double winRank = 0;
  std::string winnerText;
  std::array<int, 5> board{};  // deck indices; the card back between deals
  int32_t currentStack = 0, privousStack = 0;
  int32_t paidSeats = 0;                  // bit i: table id i paid in the deal
  std::map<PlayerNumber, int32_t> seats;  // seated player -> table id
  friend bool operator==(const Expected&, const Expected&) = default;
};

// How often each rule was taken: what a run proved.
struct ModelCounts {
  int deals = 0, dealsDropped = 0, showdowns = 0, foldOuts = 0, leaveOuts = 0, splits = 0;
  int allIns = 0, allInPasses = 0, masterFolds = 0, foldsOnTurnByLeave = 0, leavesOffTurn = 0;
  int freshTables = 0, roundsClosed = 0;
  std::map<std::string, int> dropped;  // refused calls by reason
};

class ReferenceTable {
 public:
  ReferenceTable(int maxPlayers, int32_t smallBoot);

  // The model follows the room from its creation by `creator`.
  void start_created(PlayerNumber creator, const std::string& name);
  // The model follows a room whose table it does not know (the order before
  // this point reached no client still playing): it learns the table from
  // the tables themselves at the next point between deals (adopt).
  // `anchor` is the client the order is read from again; `anchorHolds` says
  // whether it had its table ("SyncFirstTime") before it became master.
  void start_unknown(const std::vector<platform::net::PlayerEntry>& members, PlayerNumber master,
                     PlayerNumber anchor, bool anchorHolds);
  bool known() const { return known_; }
  // The table between deals, as every client holds it.
  void adopt(const std::map<PlayerNumber, int32_t>& seats, int32_t turnNumber,
             int32_t smallbootTableId, int32_t bigBootTableId, int32_t markerTableId,
             int32_t realTurnId);

  // The chips a player brought to the table, for the all-in and chip rules.
  void set_brought(PlayerNumber n, int64_t chips) { brought_[n] = chips; }

  // One entry of the room's order (players joining, leaving, the master
  // changing, a unit of calls).
  void apply(const platform::net::ServerMessage& m);
  // Every client clears the table five seconds after an ending.
  void reset();

  bool deal_in_play() const { return phase_ == Phase::playing; }
  bool ended() const { return phase_ == Phase::ended; }
  Expected expected() const;
  // The chips each player won (+) or paid (-) at the table, as ordered.
  int64_t chips_moved(PlayerNumber n) const;
  int64_t chips_of(PlayerNumber n) const;  // brought + moved
  // What moved a player's chips, in the order's order ("boot -100", "win 300").
  std::string history_of(PlayerNumber n) const;
  int64_t remainders() const { return remainders_; }
  // Zero while every chip is where the order put it: paid, in the pot or an unpaid remainder.
  int64_t balance() const;
  int total_dropped() const;
  int32_t seat_on_turn_owner() const;
  // A rule the order broke that no table may accept; empty while none.
  const std::string& fault() const { return fault_; }
  const ModelCounts& counts() const { return counts_; }
  std::string describe() const;

 private:
  enum class Phase { between, playing, ended };
  struct Deal {
    std::vector<int32_t> inGame;            // ascending: the turn order
    std::map<int32_t, PlayerNumber> owner;  // the deal's seat entries: table id -> player
    std::map<int32_t, std::array<int, 2>> holes;
    std::array<int, 5> board{};
    int32_t turnIndex = 0, realTurnId = 0, marker = 0, round = 1;
    int32_t currentStack = 0, privousStack = 0, pot = 0;
    std::set<int32_t> paid;  // seats that paid in this deal
    std::vector<int32_t> winners;
    double winRank = 0;
    std::string text;
  };

  void call(PlayerNumber sender, const std::vector<platform::net::Call>& calls);
  bool unit_allowed(PlayerNumber sender, const std::vector<platform::net::Call>& calls) const;
  // The deal's three calls, applied whole: the list, the cards, the first turn.
  struct Stage {
    int step = 0;
    std::vector<int32_t> inDeal;
    std::vector<table_messages::HoleCardItem> items;
    std::array<int, 5> community{};
  };
  void add_new_player(const std::string& text);
  void deal_call(const platform::net::Call& c);
  void commit(const Stage& s);
  void turn_call(const std::string& method, PlayerNumber sender, const platform::net::Values& a);
  void drop(const std::string& why) { ++counts_.dropped[why]; }
  void move_turn();
  void after_turn_change();
  void fold_on_turn();
  void one_left();
  void showdown();
  void leave(PlayerNumber n);
  void fresh_table(PlayerNumber master);
  void pay(int32_t tableId, int64_t chips, const char* what);
  std::string name_of(int32_t tableId) const;

  int maxPlayers_;
  int32_t SB_, BB_;
  bool known_ = false;
  std::map<PlayerNumber, std::string> members_;
  PlayerNumber master_ = 0;
  std::set<PlayerNumber> holding_;  // players that hold the table (creator, synced, fresh master)
  std::map<PlayerNumber, int32_t> seats_;
  int32_t turnNumber_ = 0;
  int32_t smallboot_ = 0, bigBoot_ = 0;
  Phase phase_ = Phase::between;
  Deal deal_;
  Stage stage_;
  std::map<PlayerNumber, int64_t> moved_, brought_;
  std::map<PlayerNumber, std::string> history_;
  int64_t remainders_ = 0;
  int64_t abandoned_ = 0;  // pots of deals nobody left at the table could end
  std::string fault_;
  ModelCounts counts_;
};

}  // namespace table::model
