// The start of a deal: the master's draw and the one unit of "syncPlayerList",
// "DistributeCards" and "FirstTurn" that every client applies whole: cards, boots, first turn.
#include <algorithm>

#include "platform/engine.h"
#include "platform/log.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"
#include "table/table_manager_detail.h"

namespace table {

using platform::log_debug;
using platform::log_warning;
namespace tm_msg = table_messages;
using namespace detail;

// --- dealing ---

// The start trigger (master client, every fixed step while no deal is started).
void TableManager::run_start_trigger() {
  // A seat counts only if it is eligible and has a seat entry; an object that has no entry yet
  // cannot start a deal.
  int eligible = 0;
  for (CardPlayerManager* s : seat_objects())
    if (s->isElegible && entry_of(newPlayersList, s->owner_number())) ++eligible;
  if (eligible > 1) {
    // The flag goes up before the delay, not with the cards. The fixed step calls this trigger
    // only while it is down, so one deal is scheduled and not one per step. `OnNewRound` lowers it
    // again when it gives up, which lets the trigger retry.
    isRoundStared = true;
    invoke("OnNewRound", kNewRoundDelay);
  }
}

// Runs after a delay in which the master may have changed or seats may have gone, so everything is
// checked afresh. It only draws and sends; the lists, boots and turn change when the three calls
// are applied.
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
    // The seat must exist both in the scene and in `seatObjects_`, the record kept in the room's
    // order.
    if (s && s->isElegible && has_seat_object(e->netId)) inDeal.push_back(id);
  }
  std::sort(inDeal.begin(), inDeal.end());
  if (inDeal.size() < 2) {
    log_debug("TableManager: fewer than two seats can play; no cards sent");
    isRoundStared = false;
    return;
  }
  // Draws again until the card is unused, so it ends only while undrawn cards remain. A table of
  // eight takes 8 * 2 + 5 = 21 cards.
  auto draw = [&] {
    int32_t card = engine().random().uniform_int(0, cards::kPlayingCards - 1);
    while (contains(selectedCards, card))
      card = engine().random().uniform_int(0, cards::kPlayingCards - 1);
    selectedCards.push_back(card);
    return card;
  };
  // Every seat entry gets two cards, including seats outside the deal, so there may be more items
  // than ids in `inDeal`.
  std::vector<tm_msg::HoleCardItem> items;
  for (auto& e : newPlayersList) {
    const int32_t a = draw();
    const int32_t b = draw();
    items.push_back({e->tableId, a, b});
  }
  std::array<int32_t, 5> comm{};
  for (auto& x : comm) x = draw();
  // The order of the three calls matters: each handler accepts its call only at the step the one
  // before it left in `stage_`.
  send_unit(platform::net::RpcMode::via_room,
            {call("syncPlayerList", tm_msg::write_hand_list(inDeal)),
             call("DistributeCards", tm_msg::write_hole_cards(items), smallbootTableId,
                  tm_msg::write_community_cards(comm)),
             call("FirstTurn")});
}

void TableManager::syncPlayerList(std::optional<std::string> inDeal, const RpcInfo&) {
  order_event([this, inDeal] {
    // Clearing the stage first drops any half-received deal. If the list does not parse, the stage
    // stays cleared and the next two calls are refused as well.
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
    // The step is taken back before the checks, so any refusal below also makes `FirstTurn`
    // refuse.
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
    // `commit_deal` uses these numbers as indexes into the deck without a further check.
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
    // The stage is emptied as it is taken, so the same deal cannot be applied twice, even if it is
    // refused just below.
    DealStage d = std::exchange(stage_, {});
    if (deal_in_play()) return refuse("deal", "a deal is in play");
    // The ending's reset comes first, wherever this client's own timer stands.
    if (isRoundOver || start_new_round_pending()) StartNewRound();
    commit_deal(d);
  });
}

// Nothing but the start flag changes until two playable seats are confirmed, so a dropped deal
// leaves lists, cards and pot untouched.
void TableManager::commit_deal(const DealStage& d) {
  auto item_of = [&](int32_t id) -> const tm_msg::HoleCardItem* {
    for (auto& it : d.items)
      if (it.tableId == id) return &it;
    return nullptr;
  };
  // This list can be shorter than the master's, as a player may have left between the draw and
  // this point in the order.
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
  // The two lists share their records, so cards set here also show through `newPlayersList`. An
  // entry without an item gets the card back.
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
    // The entry is there for certain: each id was found in `newPlayersList` above, and the current
    // list is a copy of it.
    auto e = entry_with_table_id(currentPlayersList, id);
    if (CardPlayerManager* s = seat_object_of(e->netId)) s->pick_up_cards(e->card1, e->card2);
  }
  // FirstTurn
  if (smallbootTableId < 0 || smallbootTableId >= maxPlayers_) smallbootTableId = 0;
  // Moves the small boot on to the next seat in the deal, wrapping at the table size. With seats
  // 0, 2 and 5 in play, 3 becomes 5.
  for (int i = 0; i < maxPlayers_ && !contains(inGameTableIds, smallbootTableId); ++i)
    smallbootTableId = (smallbootTableId + 1) % maxPlayers_;
  markerTableId = smallbootTableId;
  const int32_t n = static_cast<int32_t>(inGameTableIds.size());
  turnIndex = static_cast<int32_t>(
      std::find(inGameTableIds.begin(), inGameTableIds.end(), smallbootTableId) -
      inGameTableIds.begin());
  // Small boot, big boot and first turn go to consecutive seats in id order. With seats 0, 2 and 5
  // and the small boot at 5, the big boot is 0 and the first turn 2. With two seats the turn comes
  // back to the small boot.
  turnIndex = (turnIndex + 1) % n;
  bigBootTableId = inGameTableIds[static_cast<size_t>(turnIndex)];
  turnIndex = (turnIndex + 1) % n;
  realTurnId = inGameTableIds[static_cast<size_t>(turnIndex)];
  potMoney += SmallBootMoney + BigBootMoney;
  paidSeats = 0;
  for (CardPlayerManager* s : seat_objects()) s->PlayBoot();
  play(engine(), SoundCue::bootChips);
  // Moved only after the seats ran `PlayBoot`, so during that call it still names this deal's
  // small boot. `markerTableId` keeps the old value for the rest of the deal.
  smallbootTableId = bigBootTableId;
  timer = 0;
  set_seat_timers_zero();
  ++turnNumber;
}

}  // namespace table
