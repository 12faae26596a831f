// The seat object: one per player in the room, owned by that player's client
// and mirrored on the others. Its owner alone changes its chips for good
// (stored, reported, streamed); the others show what the stream brings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cards/card_date.h"
#include "cards/hand.h"
#include "platform/net/net_behaviour.h"
#include "platform/widgets.h"

namespace table {

class TableManager;

class CardPlayerManager : public platform::net::NetBehaviour {
 public:
  // `LocalPlayerInstance`: the local seat of this engine.
  static CardPlayerManager* LocalPlayerInstance(platform::Engine& engine);

  std::vector<platform::Picture> avatars;  // scene
  std::array<cards::CardDetail*, 2> myCards{};
  int32_t myTableID = 0;
  platform::Image* cd1 = nullptr;         // scene
  platform::Image* cd2 = nullptr;         // scene
  platform::Image* timerImage = nullptr;  // scene; children 1 and 2: boot markers
  platform::Image* mask = nullptr;        // scene
  float timer = 0;
  int32_t myChips = 0;
  int32_t avatarCount = 0;
  std::string myStatus;
  std::optional<cards::Hand> myHand;
  bool isgetmyHand = false;
  bool isActionPanelSet = false;
  bool isElegible = false;
  bool isMyCardSet = false;
  bool IsFiring = false;

  // Scene parts reached by position in the seat template.
  platform::Image* frame_image() const;
  platform::Image* avatar_image() const;
  platform::Label* chips_label() const;
  platform::Label* name_label() const;
  platform::Label* status_label() const;

  void on_created() override;
  void on_first_frame() override;
  void on_fixed_step() override;
  void on_destroy() override;
  void on_stream_write(platform::net::StreamWriter& w) override;
  void on_stream_read(platform::net::StreamReader& r) override;
  const platform::MethodTable& methods() const override;
  std::string_view class_name() const override { return "CardPlayerManager"; }

  bool is_local_seat() const;
  // The seat's table id from its seat entry; none while it has no entry.
  std::optional<int32_t> seated_id() const;

  void ActionPanelSetting();
  // Pays the rounded slider amount; returns it.
  int32_t OnCallButton();
  void OnCheckButton(bool isAllIn);
  void OnFoldButton();
  void ResetPlayer();
  void OnRaisSliderChange();
  void AssTableId();
  void PlayBoot();
  void HilightWinner();
  void AddWinMony();
  void ShowCards();
  void GameCountUpdate();
  void resateStatus(bool newGame);
  void AnimatePlayerCard();
  void SetPlayerCard();
  void SetFoldCards();

  // Takes the seat entry's cards and builds the hand for this deal.
  void pick_up_cards(cards::CardDetail* c1, cards::CardDetail* c2);
  // Owner only: a chip change stored and reported.
  void change_chips(int32_t delta);

 private:
  TableManager* table() const;
  void show_markers(bool small_boot, bool big_boot);
};

}  // namespace table
