// The table controller of the game scene: a networked scene object owned by
// the master client. Every client keeps its own copy of the table, and that
// copy is a function of the room's single order: every table call travels
// through the room (also back to its sender), joins, leaves, master changes
// and seat object creations are applied where the room ordered them, and
// nothing that differs between clients (stream values, local timers, poll
// sizes) decides what a table call does.
//
// A client that joins a running table holds every table event from its join
// until the master's "SyncFirstTime" (the table as it stood at the join, or
// at the master change that made its sender master), then replays them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cards/card_date.h"
#include "platform/net/net_behaviour.h"
#include "platform/widgets.h"
#include "table/player_detail.h"
#include "table/table_messages.h"

namespace table {

class CardPlayerManager;

// What the winner text adds for the best hand rank value: " with Royal Flush"
// from 8.14 (the ace-high straight flush) down to " with High Card"; nothing below 0.
const char* hand_description(double rank);

class TableManager : public platform::net::NetBehaviour, public cards::DeckReceiver {
 public:
  using PlayerNumber = platform::net::PlayerNumber;
  using RpcInfo = platform::net::RpcInfo;

  // `TableManager.Instance` of this engine.
  static TableManager* Instance(platform::Engine& engine);

  static constexpr float kTurnTimeOut = 120;
  static constexpr float kTimerStep = 0.1f;
  static constexpr int32_t kTurnTimeOutSteps = 1200;
  // A turn clock one fixed step on. The clock shows 0.1 per step but counts
  // whole steps: 1,200 float additions of 0.1 stay below 120.
  static float next_clock(float clock) {
    return static_cast<float>(std::lround(clock / kTimerStep) + 1) * kTimerStep;
  }
  static int32_t clock_steps(float clock) {
    return static_cast<int32_t>(std::lround(clock / kTimerStep));
  }
  static constexpr double kNewRoundDelay = 4;
  static constexpr double kStartNewRoundDelay = 5;

  // --- fields, in their order ---
  std::string playerPrefab = "Player";  // scene: the seat template's name; empty when missing
  platform::GameObject* playerPos = nullptr;
  platform::GameObject* Players = nullptr;
  std::vector<platform::GameObject*> playerPosotions;
  int32_t smallbootTableId = 0;
  int32_t bigBootTableId = 0;
  int32_t roundNumber = 1;
  int32_t markerTableId = 0;
  std::vector<int32_t> winTableId;
  double winRank = 0;
  std::vector<int32_t> tableIds;
  std::vector<int32_t> inGameTableIds;
  float timer = 0;
  int32_t potMoney = 0;
  int32_t SmallBootMoney = 0;
  int32_t BigBootMoney = 0;
  int32_t privousStack = 0;
  int32_t currentStack = 0;
  platform::Label* pot = nullptr;
  platform::Label* RaiseValue_Text = nullptr;
  platform::Label* winnerDisplayText = nullptr;
  platform::Slider* raiseSlider = nullptr;
  platform::Button* callButton = nullptr;
  platform::Button* checkButton = nullptr;
  int32_t turnIndex = 0;
  int32_t realTurnId = 0;
  cards::Deck* cards = nullptr;
  std::vector<int32_t> selectedCards;
  std::array<cards::CardDetail*, 5> commonCards{};
  platform::GameObject* commonCardPerent = nullptr;
  platform::GameObject* actionPanel = nullptr;
  PlayerList currentPlayersList;
  PlayerList newPlayersList;
  bool isRoundStared = false;
  bool IscardsDistributed = false;
  bool isRoundOver = false;
  bool isThisMasterTable = false;
  // The turn counter: moved by the first turn, every turn change, every fold
  // and every ending; the turn calls carry the number they answer.
  int32_t turnNumber = 0;
  // Bit i: table id i has paid in the deal in play; such a seat may be all in
  // and pass while a stake is owed.
  int32_t paidSeats = 0;

  // --- lifecycle ---
  void on_created() override;
  void on_fixed_step() override;
  void on_focus(bool has_focus) override;
  void on_pause(bool paused) override;
  void on_stream_write(platform::net::StreamWriter& w) override;
  void on_stream_read(platform::net::StreamReader& r) override;
  const platform::MethodTable& methods() const override;
  std::string_view class_name() const override { return "TableManager"; }
  void set_cards(cards::Deck* deck) override;

  // --- room notifications ---
  void on_player_entered(const platform::net::NetPlayer& p) override;
  void on_player_left(const platform::net::NetPlayer& p) override;
  void on_master_switched(const platform::net::NetPlayer& m) override;
  void on_left_room() override;
  void on_disconnected(const std::string& cause) override;

  // --- seating ---
  void AssignTableID();
  void AddNewPlayer(std::string PlayerInfo, const RpcInfo& info);
  void SyncFirstTime(std::optional<std::string> current, std::optional<std::string> hands,
                     std::string community, std::string figures, std::optional<std::string> seated,
                     const RpcInfo& info);

  // --- dealing ---
  void OnNewRound();
  void syncPlayerList(std::optional<std::string> inDeal, const RpcInfo& info);
  void DistributeCards(std::string playercardInfo, int32_t privousSid, std::string commCardsInfo,
                       const RpcInfo& info);
  void FirstTurn(const RpcInfo& info);

  // --- turns ---
  void ChangeTurn(int32_t curstk, int32_t turn, const RpcInfo& info);
  void CheckAndChangeTurn(bool isAllIn, int32_t turn, const RpcInfo& info);
  void PackAndChangeTurn(int32_t turn, const RpcInfo& info);
  void AnimateCards();
  void SetCommonCards();

  // --- showdown ---
  void GetWinner();
  void OnGameOver();
  void StartNewRound();

  // --- leaving ---
  void RemovePlayer(std::string PlayerInfo);
  void RemoveLevavedPlayer(int32_t i);
  void LeaveRoom();
  void QuitApplication();

  // --- panel handlers (act on the local seat) ---
  void OncallButton();
  void OnCheckButton(bool isAllIn);
  void OnFoldButton();
  void OnRaiseSlider();

  // --- queries ---
  int32_t maxPlayers() const { return maxPlayers_; }
  bool deal_in_play() const { return IscardsDistributed && !isRoundOver; }
  bool awaiting_sync() const { return awaitingSync_; }
  bool start_new_round_pending() const { return is_invoking("StartNewRound"); }
  // Any table timer of this client pending (the 4-second wait, the reset after an ending).
  bool timer_pending() const { return is_invoking("OnNewRound") || start_new_round_pending(); }
  bool awaiting_echo() const { return pendingAction_.has_value(); }
  // Applying table events held while the table waited for its sync or its
  // deck; the seats' streams that came meanwhile are newer than they are.
  bool replaying_held() const { return replaying_; }
  const std::map<PlayerNumber, std::string>& room_players() const { return roomPlayers_; }
  // Every seat object under Players, in child order.
  std::vector<CardPlayerManager*> seat_objects() const;
  CardPlayerManager* seat_object_of(PlayerNumber owner) const;
  // The seat object of a table id, found through its seat entry in `list`.
  CardPlayerManager* seat_for_table_id(const PlayerList& list, int32_t tableId) const;
  std::shared_ptr<PlayerDetail> entry_of(const PlayerList& list, PlayerNumber netId) const;
  std::shared_ptr<PlayerDetail> entry_with_table_id(const PlayerList& list, int32_t id) const;
  // Player number of the seat entry whose table id is realTurnId; 0 when none.
  PlayerNumber owner_of_seat_on_turn() const;
  table_messages::TableFigures figures() const;
  // Called by seat objects at their creation and destruction, in the room's order.
  void seat_object_created(PlayerNumber owner);
  void seat_object_destroyed(PlayerNumber owner);
  bool has_seat_object(PlayerNumber owner) const { return seatObjects_.count(owner) > 0; }
  std::string player_name(PlayerNumber n) const;
  // The room player with that number as this table's record of the room's
  // order has it (not as the connection has it now: a newcomer makes its
  // seat entries at its sync, the others at the join); none when not in the room.
  std::optional<platform::net::NetPlayer> room_player(PlayerNumber n) const;
  cards::CardDetail* card_back() const;

 private:
  struct Held {
    std::function<void()> run;
    bool membership = false;  // room membership and seat objects: always replayed
    PlayerNumber switchedTo = 0;
    bool sync = false;  // a "SyncFirstTime" that came before the deck
  };
  // The local seat's call between its press and the room's echo.
  struct PendingAction {
    std::string method;
    int32_t turn = 0;
    int32_t paid = 0;    // "ChangeTurn": the amount
    bool allIn = false;  // "CheckAndChangeTurn": its argument
    std::string statusBefore;
  };
  struct DealStage {
    int step = 0;  // 1 after the deal list, 2 after the cards
    std::vector<int32_t> inDeal;
    std::vector<table_messages::HoleCardItem> items;
    std::array<int32_t, 5> community{};
  };

  // Applies an event now, or holds it while waiting for "SyncFirstTime".
  void order_event(std::function<void()> fn, bool membership = false, PlayerNumber switched = 0);
  void handle_join(PlayerNumber n, const std::string& name);
  void take_over_as_master();
  void send_sync_and_seat(PlayerNumber n);
  int32_t lowest_free_id() const;
  bool accept_turn_call(std::string_view method, int32_t turn, PlayerNumber sender,
                        bool master_may_send, std::optional<int32_t> amount = std::nullopt,
                        std::optional<bool> check = std::nullopt);
  // Why the seat on turn may not pass now (a stake is owed and it is not all
  // in); empty when it may.
  std::string check_refusal(bool isAllIn) const;
  void run_start_trigger();
  void run_turn_clock();
  bool may_press(const CardPlayerManager* lp) const;
  void confirm_own_call(std::string_view method, int32_t turn, PlayerNumber sender,
                        std::optional<int32_t> amount, std::optional<bool> check, bool applied);
  void advance();
  void marker_fix_up();
  void betting_round_close();
  void showdown_check();
  void fold_seat_on_turn();
  void end_with_one_left();
  void hide_panel_and_clear_seat_timers(bool clear_panel_flags);
  void commit_deal(const DealStage& d);
  void refuse(std::string_view what, std::string_view why);
  bool read_room(std::string& why);
  void seat_all(const std::vector<PlayerNumber>& players);
  void show_card_backs();
  void set_seat_timers_zero();
  double rank_of_entry(const PlayerDetail& e);
  void reset_table_fields();
  void schedule_start_new_round();

  int32_t maxPlayers_ = 8;
  bool awaitingSync_ = false;
  std::vector<Held> held_;
  bool replaying_ = false;  // see replaying_held()
  std::map<PlayerNumber, std::string> roomPlayers_;
  PlayerNumber roomMaster_ = 0;
  std::multiset<PlayerNumber> seatObjects_;
  std::map<PlayerNumber, int32_t> promisedIds_;
  std::optional<PendingAction> pendingAction_;
  DealStage stage_;
  bool left_ = false;
};

}  // namespace table
