/*
 * Runs one player's seat: the owner's copy holds the balance and makes the bets, and the other
 * copies show what the owner's stream last brought. After creation the seat polls the table on
 * each fixed step and drives the timer, the cards and the action panel from the table's lists and
 * turn id. The flags isActionPanelSet, isMyCardSet and isgetmyHand turn that polling into one-time
 * actions. The button handlers clear the first of them, and a change to the local balance goes
 * through change_chips, which both stores and reports it.
 */
#include "table/card_player_manager.h"

#include <algorithm>
#include <cmath>

#include "platform/engine.h"
#include "platform/log.h"
#include "table/table_manager.h"
#include "table/table_services.h"

namespace table {

using platform::log_debug;

namespace {
constexpr float kSeatScale = 0.8f;

platform::Animation* animation_of(platform::Image* image) {
  return image ? image->game_object().get_component<platform::Animation>() : nullptr;
}
bool contains(const std::vector<int32_t>& v, int32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
// The call button's label: its first child.
platform::Label* call_label(const TableManager& tm) {
  platform::GameObject* c = tm.callButton ? tm.callButton->game_object().child(0) : nullptr;
  return c ? c->get_component<platform::Label>() : nullptr;
}
}  // namespace

// Null until the local seat's on_created has filled the slot, so callers must check it.
CardPlayerManager* CardPlayerManager::LocalPlayerInstance(platform::Engine& engine) {
  return engine.slot<CardPlayerManager>().get();
}

TableManager* CardPlayerManager::table() const {
  return TableManager::Instance(engine());
}

// This and the next four lookups go by child position: the frame is child 1 with the avatar inside
// it, then chips 4, name 5 and status 7. Reordering the seat's children would silently send text
// to the wrong label or to none.
platform::Image* CardPlayerManager::frame_image() const {
  platform::GameObject* c = game_object().child(1);
  return c ? c->get_component<platform::Image>() : nullptr;
}
platform::Image* CardPlayerManager::avatar_image() const {
  platform::GameObject* f = game_object().child(1);
  platform::GameObject* a = f ? f->child(0) : nullptr;
  return a ? a->get_component<platform::Image>() : nullptr;
}
platform::Label* CardPlayerManager::chips_label() const {
  platform::GameObject* c = game_object().child(4);
  return c ? c->get_component<platform::Label>() : nullptr;
}
platform::Label* CardPlayerManager::name_label() const {
  platform::GameObject* c = game_object().child(5);
  return c ? c->get_component<platform::Label>() : nullptr;
}
platform::Label* CardPlayerManager::status_label() const {
  platform::GameObject* c = game_object().child(7);
  return c ? c->get_component<platform::Label>() : nullptr;
}

// Owner number 0 is never local, even if the client's own number is still 0 as well.
bool CardPlayerManager::is_local_seat() const {
  platform::net::NetClient* c = net();
  return c && owner_number() != 0 && owner_number() == c->local_number();
}

// Looks among the new players before the current ones, so a seat has an id both while it waits and
// while it plays. No value means it is in neither list.
std::optional<int32_t> CardPlayerManager::seated_id() const {
  TableManager* tm = table();
  if (!tm) return std::nullopt;
  if (auto e = tm->entry_of(tm->newPlayersList, owner_number())) return e->tableId;
  if (auto e = tm->entry_of(tm->currentPlayersList, owner_number())) return e->tableId;
  return std::nullopt;
}

void CardPlayerManager::on_created() {
  TableManager* tm = table();
  const bool local = is_local_seat();
  // Only the owner loads the balance and avatar from its preferences; a remote copy gets them from
  // the stream.
  if (local) {
    engine().slot<CardPlayerManager>() = ref<CardPlayerManager>();
    myChips = engine().prefs().get_int("Chips", 0);
    avatarCount = engine().prefs().get_int("Avatar", 0);
    isElegible = tm && myChips >= tm->BigBootMoney;
  }
  isMyCardSet = false;
  if (tm && tm->Players) {
    // The scale is read before the move under Players and written back at 0.8 of its value, so a
    // seat of scale 1 ends at 0.8 whatever the move does to it.
    const platform::Vec3 scale = game_object().local_scale();
    game_object().set_parent(*tm->Players);
    game_object().set_local_scale(
        {scale.x * kSeatScale, scale.y * kSeatScale, scale.z * kSeatScale});
    game_object().set_local_position({});
  }
  const std::string name = tm ? tm->player_name(owner_number()) : std::string();
  if (platform::Label* l = name_label()) l->set_text(platform::rich_text_escape(name));
  game_object().set_name(name);
  myCards = {nullptr, nullptr};
  if (tm) tm->seat_object_created(owner_number());
  // Ids are assigned only by the master's own seat, and not while the table still awaits its sync.
  // The seat has been reported to the table just before.
  if (local && tm && net() && net()->is_master() && !tm->awaiting_sync()) {
    tm->isThisMasterTable = true;
    tm->AssignTableID();
  }
}

void CardPlayerManager::on_destroy() {
  if (TableManager* tm = table()) tm->seat_object_destroyed(owner_number());
}

void CardPlayerManager::on_first_frame() {
  TableManager* tm = table();
  if (!tm) return;
  auto e = tm->entry_of(tm->newPlayersList, owner_number());
  if (!e) return;  // found later by AssTableId
  myTableID = e->tableId;
  log_debug("my table Id : {}", myTableID);
  if (FeedbackPlayer* f = feedback_of(engine())) {
    f->PlaySound(SoundCue::buttonSound);
    f->PlayVibration();
  }
  if (tm->playerPos)
    if (platform::GameObject* anchor = tm->playerPos->child(static_cast<size_t>(myTableID)))
      game_object().set_world_position(anchor->world_position());
}

void CardPlayerManager::on_fixed_step() {
  TableManager* tm = table();
  if (!tm) return;
  const bool local = is_local_seat();
  if (local) isElegible = myChips >= tm->BigBootMoney;
  // Repeated on each step because the master role can pass to this client after the seat was
  // created.
  if (local && net() && net()->is_master() && !tm->awaiting_sync()) tm->isThisMasterTable = true;

  const std::optional<int32_t> id = seated_id();
  const bool inDeal = id && contains(tm->inGameTableIds, *id);
  const bool dealing = tm->IscardsDistributed && !tm->isRoundOver;
  const bool onTurn = dealing && inDeal && *id == tm->realTurnId;
  if (local && dealing) {
    if (onTurn) {
      timer = TableManager::next_clock(timer);
      if (timerImage) timerImage->set_fill_amount(timer / TableManager::kTurnTimeOut);
      // Called on every step of the turn; isActionPanelSet makes all but the first successful call
      // return at once.
      ActionPanelSetting();
    } else {
      if (tm->actionPanel) tm->actionPanel->set_active(false);
      if (timerImage) timerImage->set_fill_amount(0);
    }
  } else if (!local && onTurn) {
    timer = TableManager::next_clock(timer);
    if (timerImage) timerImage->set_fill_amount(timer / TableManager::kTurnTimeOut);
  }
  if (platform::Label* l = chips_label()) l->set_text(std::to_string(myChips));
  if (platform::Label* l = status_label()) l->set_text(platform::rich_text_escape(myStatus));

  // Card pickup.
  if (tm->IscardsDistributed && inDeal) {
    // The card pointers follow the table's entry on each step, but the hand is built only once,
    // until isgetmyHand is cleared.
    if (auto e = tm->entry_of(tm->currentPlayersList, owner_number())) {
      myCards = {e->card1, e->card2};
      if (!isgetmyHand) pick_up_cards(e->card1, e->card2);
    }
    // isMyCardSet keeps the deal animation from restarting on each step; SetFoldCards clears it
    // for the next deal.
    if (!tm->isRoundOver && !isMyCardSet) {
      if (cd1) cd1->set_enabled(true);
      if (cd2) cd2->set_enabled(true);
      AnimatePlayerCard();
    }
  }
  if (platform::Image* a = avatar_image(); a && !avatars.empty()) {
    // The number may come from another client, so one outside the list falls back to picture 0:
    // with five pictures, both -1 and 5 do.
    const bool valid = avatarCount >= 0 && static_cast<size_t>(avatarCount) < avatars.size();
    a->set_picture(avatars[valid ? static_cast<size_t>(avatarCount) : 0]);
  }
  if (mask) mask->game_object().set_active(!inDeal);
}

// Builds the hand from the two hole cards followed by the community cards. If any of them is
// missing the hand stays empty, never partial, and isgetmyHand is set all the same.
void CardPlayerManager::pick_up_cards(cards::CardDetail* c1, cards::CardDetail* c2) {
  myCards = {c1, c2};
  TableManager* tm = table();
  myHand.reset();
  isgetmyHand = true;
  if (!tm || !c1 || !c2) return;
  std::vector<std::string> codes{c1->cardValue, c2->cardValue};
  for (cards::CardDetail* c : tm->commonCards) {
    if (!c) return;
    codes.push_back(c->cardValue);
  }
  myHand.emplace(std::move(codes));
}

void CardPlayerManager::change_chips(int32_t delta) {
  myChips += delta;
  // The balance and its outbox entry are committed together: a crash between
  // them would leave the device and the service a change apart for good.
  const auto together = engine().prefs().group_writes();
  // The group lasts until this function returns, so the report below has to stay inside it. The
  // report carries the change, not the new balance.
  engine().prefs().set_int("Chips", myChips);
  if (AccountReporter* a = account_of(engine())) a->CallUpdateChipsAPI(delta);
}

void CardPlayerManager::ActionPanelSetting() {
  TableManager* tm = table();
  // Laying the panel out again during the turn would throw the slider back to its minimum and undo
  // the player's choice.
  if (!tm || isActionPanelSet || tm->awaiting_echo()) return;
  // A player with everything already in the pot has no choice left, so the turn passes as a check
  // without opening the panel.
  if (myStatus == "All-In") {
    isActionPanelSet = true;
    tm->OnCheckButton(true);
    return;
  }
  platform::Slider* s = tm->raiseSlider;
  // Keys move the bet by small boots, so amounts read round.
  if (s) s->set_key_step(static_cast<float>(tm->SmallBootMoney));
  platform::Label* label = call_label(*tm);
  auto set_label = [&](const char* t) {
    if (label) label->set_text(t);
  };
  // Moves the end that keeps min at or below max in between. From 10..50 to 100..400 the maximum
  // goes first, through 10..400; from 100..400 to 10..50 the minimum goes first, through 10..400
  // too. An upper limit below the lower one is raised to it.
  auto set_bounds = [&](float lo, float hi, float v) {
    if (!s) return;
    if (hi < lo) hi = lo;
    if (lo > s->max_value()) {
      s->set_max_value(hi);
      s->set_min_value(lo);
    } else {
      s->set_min_value(lo);
      s->set_max_value(hi);
    }
    s->set_value(v);
  };
  // Too few chips to match the stack: the slider is pinned to the whole balance. With 30 chips
  // against a stack of 50 the range is 30..30.
  if (myChips < tm->currentStack) {
    if (tm->actionPanel) tm->actionPanel->set_active(true);
    set_bounds(static_cast<float>(myChips), static_cast<float>(myChips),
               static_cast<float>(myChips));
    set_label("All-In");
  } else {
    log_debug("Is Panel Open");
    if (tm->actionPanel) tm->actionPanel->set_active(true);
    // The upper limit grows with the round and is capped by the balance. With a small boot of 10,
    // round 2, a previous stack of 20 and 150 chips, the limit of 200 becomes 150 and the range is
    // 20..150.
    const int32_t r = std::clamp(tm->roundNumber, 1, 4);
    const bool minIsStack = myChips < tm->privousStack;
    const int32_t lo = minIsStack ? myChips : tm->privousStack;
    const int32_t hi = std::min(tm->SmallBootMoney * 10 * r, myChips);
    set_bounds(static_cast<float>(lo), static_cast<float>(hi), static_cast<float>(lo));
    const bool toCall = tm->currentStack != 0;
    // Checking needs a round after the first and no stack to call.
    if (tm->checkButton) tm->checkButton->set_interactable(r != 1 && !toCall);
    set_label(toCall ? "Call" : "Bet");
    if (minIsStack) set_label("All-In");
  }
  if (tm->RaiseValue_Text && s)
    tm->RaiseValue_Text->set_text(std::to_string(std::lrint(s->value())));
  isActionPanelSet = true;
  if (FeedbackPlayer* f = feedback_of(engine())) {
    f->PlaySound(SoundCue::turnSound);
    f->PlayVibration();
  }
}

void CardPlayerManager::OnRaisSliderChange() {
  TableManager* tm = table();
  if (!tm || !is_local_seat() || !tm->raiseSlider) return;
  const float v = tm->raiseSlider->value();
  const float lo = tm->raiseSlider->min_value();
  platform::Label* label = call_label(*tm);
  // The caption set here is more than display: OnCallButton copies it into myStatus, and later
  // code compares that with "All-In". Changing the wording changes the betting logic.
  auto set = [&](const char* t) {
    if (label) label->set_text(t);
    if (tm->RaiseValue_Text) tm->RaiseValue_Text->set_text(std::to_string(std::lrint(v)));
  };
  if (v == lo && tm->currentStack == 0)
    set("Bet");
  else if (v == lo && tm->currentStack > 0)
    set("Call");
  // Later tests override earlier ones. With a stack to call, a minimum of 20 and 500 chips, 20
  // reads "Call", 60 reads "Raise", and 500 passes through "Raise" to end as "All-In".
  if (v > lo) set("Raise");
  if (v == static_cast<float>(myChips)) set("All-In");
}

// Takes the bet from the balance and returns it to the caller. Without a slider the bet is 0.
int32_t CardPlayerManager::OnCallButton() {
  TableManager* tm = table();
  // Halves go to the even neighbour (the default rounding mode).
  const int32_t amount =
      tm && tm->raiseSlider ? static_cast<int32_t>(std::lrint(tm->raiseSlider->value())) : 0;
  change_chips(-amount);
  isActionPanelSet = false;
  if (tm && tm->actionPanel) tm->actionPanel->set_active(false);
  if (platform::Label* l = tm ? call_label(*tm) : nullptr) myStatus = l->text();
  return amount;
}

void CardPlayerManager::OnCheckButton(bool isAllIn) {
  TableManager* tm = table();
  isActionPanelSet = false;
  if (tm && tm->actionPanel) tm->actionPanel->set_active(false);
  myStatus = isAllIn ? "All-In" : "Check";
}

void CardPlayerManager::OnFoldButton() {
  TableManager* tm = table();
  log_debug("onfold");
  const std::optional<int32_t> id = seated_id();
  // A fold out of turn, or from a seat without an id, is ignored.
  if (!tm || !id || tm->realTurnId != *id) return;
  log_debug("onfoldAnder");
  ResetPlayer();
  // The cards go down on every copy, but only the owner changes the status; the others receive it
  // by stream.
  if (is_local_seat()) {
    isActionPanelSet = false;
    if (tm->actionPanel) tm->actionPanel->set_active(false);
    myStatus = "Fold";
  }
}

// Clears the status between betting rounds. "Fold" and "All-In" outlast a round and go only when a
// new game starts.
void CardPlayerManager::resateStatus(bool newGame) {
  if (!is_local_seat()) return;
  if (!newGame && myStatus == "Fold") return log_debug("Status Fold");
  if (!newGame && myStatus == "All-In") return log_debug("Status All-In");
  myStatus.clear();
}

// Only starts the clips. The card backs return in SetFoldCards, which AnimKeyEventScript calls
// from a key frame.
void CardPlayerManager::ResetPlayer() {
  if (auto* a = animation_of(cd1)) a->play("Cards_Down");
  if (auto* a = animation_of(cd2)) a->play("Cards_Down");
}

void CardPlayerManager::ShowCards() {
  if (auto* a = animation_of(cd1)) a->play_queued("Cards_Show");
  if (auto* a = animation_of(cd2)) a->play_queued("Cards_Show");
}

void CardPlayerManager::AnimatePlayerCard() {
  isMyCardSet = true;
  for (platform::Image* img : {cd1, cd2})
    if (auto* a = animation_of(img)) {
      a->play("Cards_Up");
      // Only the owner's cards turn over at the deal; the other seats' cards wait for ShowCards.
      if (is_local_seat()) a->play_queued("Cards_Show");
    }
}

// Called from a key frame, so that the faces are swapped in at the right moment of the clip. A
// card not yet known leaves its image as it was.
void CardPlayerManager::SetPlayerCard() {
  if (cd1 && myCards[0]) cd1->set_picture(myCards[0]->cardImage);
  if (cd2 && myCards[1]) cd2->set_picture(myCards[1]->cardImage);
}

void CardPlayerManager::SetFoldCards() {
  isMyCardSet = false;
  TableManager* tm = table();
  cards::CardDetail* back = tm ? tm->card_back() : nullptr;
  for (platform::Image* img : {cd1, cd2}) {
    if (!img) continue;
    img->set_enabled(false);
    if (back) img->set_picture(back->cardImage);
  }
}

// The markers are children 1 and 2 of the timer image, for the small and the big boot. Passing
// false hides a marker left from the previous deal.
void CardPlayerManager::show_markers(bool small_boot, bool big_boot) {
  if (!timerImage) return;
  if (platform::GameObject* m = timerImage->game_object().child(1)) m->set_active(small_boot);
  if (platform::GameObject* m = timerImage->game_object().child(2)) m->set_active(big_boot);
}

void CardPlayerManager::PlayBoot() {
  TableManager* tm = table();
  if (!tm) return;
  auto e = tm->entry_of(tm->currentPlayersList, owner_number());
  const bool small = e && e->tableId == tm->smallbootTableId;
  const bool big = e && e->tableId == tm->bigBootTableId;
  // The table adds both boots to the pot itself; the seat pays its own. A
  // remote seat's copy shows the boot at once, unless the deal is replayed
  // after a sync: the owner's stream that came meanwhile already holds it.
  const bool mirror = !is_local_seat() && !tm->replaying_held();
  if (small) {
    if (is_local_seat())
      change_chips(-tm->SmallBootMoney);
    else if (mirror)
      myChips -= tm->SmallBootMoney;
  }
  if (big) {
    if (is_local_seat())
      change_chips(-tm->BigBootMoney);
    else if (mirror)
      myChips -= tm->BigBootMoney;
  }
  show_markers(small, big);
}

// Each call swaps green and red, so repeated calls make the frame blink. A frame of any other
// colour is left alone and must be given one of the two first.
void CardPlayerManager::HilightWinner() {
  platform::Image* f = frame_image();
  if (!f) return;
  if (f->color() == platform::Color::green())
    f->set_color(platform::Color::red());
  else if (f->color() == platform::Color::red())
    f->set_color(platform::Color::green());
}

void CardPlayerManager::AddWinMony() {
  TableManager* tm = table();
  // The check for an empty winner list also guards the division below.
  if (!tm || !is_local_seat() || tm->winTableId.empty()) return;
  // The remainder of an uneven split is paid to no one.
  const int32_t share = tm->potMoney / static_cast<int32_t>(tm->winTableId.size());
  change_chips(share);
  if (AccountReporter* a = account_of(engine())) a->CallGameCountAPI("WinningGame");
}

void CardPlayerManager::GameCountUpdate() {
  TableManager* tm = table();
  if (!tm || !is_local_seat()) return;
  auto e = tm->entry_of(tm->currentPlayersList, owner_number());
  // A player who sat at the table without being dealt in does not have the game counted.
  if (e && contains(tm->inGameTableIds, e->tableId))
    if (AccountReporter* a = account_of(engine())) a->CallGameCountAPI("totalgame");
}

void CardPlayerManager::AssTableId() {
  TableManager* tm = table();
  if (!tm) return;
  auto e = tm->entry_of(tm->newPlayersList, owner_number());
  if (!e) return;  // no entry: no table id, no layout, no move
  myTableID = e->tableId;
  log_debug("{} : {}", game_object().name(), myTableID);
  // Only the local seat picks the layout, but it stores it in the table's playerPos, which places
  // the other seats too. The room's size selects the group and the player's own id the arrangement
  // within it: with five players and id 2, child 2 of playerPosotions[3]. Beyond eight players
  // playerPos stays as it was.
  if (is_local_seat()) {
    const size_t n = tm->room_players().size();
    size_t layout = 0;
    if (n <= 2)
      layout = 1;
    else if (n <= 4)
      layout = 2;
    else if (n <= 6)
      layout = 3;
    else if (n <= 8)
      layout = 4;
    if (layout && layout < tm->playerPosotions.size() && tm->playerPosotions[layout])
      if (platform::GameObject* arr =
              tm->playerPosotions[layout]->child(static_cast<size_t>(myTableID)))
        tm->playerPos = arr;
  }
  if (tm->playerPos)
    if (platform::GameObject* anchor = tm->playerPos->child(static_cast<size_t>(myTableID)))
      game_object().set_local_position(anchor->local_position());
}

// The order and types must match on_stream_read exactly, as the values carry no names.
void CardPlayerManager::on_stream_write(platform::net::StreamWriter& w) {
  w.put(IsFiring);
  w.put(myChips);
  w.put(avatarCount);
  w.put(myStatus);
  w.put(isElegible);
}

void CardPlayerManager::on_stream_read(platform::net::StreamReader& r) {
  // Everything is read into locals first, so a stream that ends early leaves the seat unchanged
  // instead of half updated.
  bool firing = false, eligible = false;
  int32_t chips = 0, avatar = 0;
  std::string status;
  if (!r.get(firing) || !r.get(chips) || !r.get(avatar) || !r.get(status) || !r.get(eligible))
    return;
  IsFiring = firing;
  myChips = chips;
  avatarCount = avatar;
  myStatus = std::move(status);
  isElegible = eligible;
}

const platform::MethodTable& CardPlayerManager::methods() const {
  // Only methods listed here can be found by name.
  static const auto t = platform::MethodTable::of<CardPlayerManager>({
      {"HilightWinner", &CardPlayerManager::HilightWinner},
  });
  return t;
}

}  // namespace table
