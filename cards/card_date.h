// The deck: 53 CardDetail records (52 cards and the card back) owned by the
// table scene's deck component, CardDate. Everyone else holds pointers to
// these records, so comparing two pointers compares two cards.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cards/card_code.h"
#include "platform/device.h"
#include "platform/object.h"

namespace cards {

struct CardDetail {
  platform::Picture cardImage;  // empty when the picture folder lacks this code
  std::string cardValue;        // the card code
  int32_t cardOwnerID = 0;      // kept for the record layout; nothing reads it
};

using Deck = std::array<CardDetail, kDeckSize>;

// Entry `index` of the deck, nullptr when index is outside 0..52 (indices
// arrive in table messages from other clients).
CardDetail* card_at(Deck& deck, int index);
// The one entry whose cardValue equals code, nullptr when none does.
CardDetail* find_card(Deck& deck, std::string_view code);

// What the deck component hands its deck to: the table controller implements
// it (it keeps the pointer as its own `cards`).
class DeckReceiver {
 public:
  virtual void set_cards(Deck* deck) = 0;

 protected:
  ~DeckReceiver() = default;
};

// The deck component of the table scene. At its first frame it loads the
// picture folder "Deck1", fills the 53 records from cardNames and gives the
// deck to `tb`.
class CardDate : public platform::Behaviour {
 public:
  static constexpr std::string_view kPictureFolder = "Deck1";

  DeckReceiver* tb = nullptr;  // set by the scene; not owned
  std::vector<platform::Picture> sprites;
  Deck cards;
  std::array<std::string, kDeckSize> cardNames = initial_card_names();

  void on_first_frame() override;
  std::string_view class_name() const override { return "CardDate"; }

  // The deck build; runs once, at the first frame.
  void build_deck();

  CardDetail* card_at(int index) { return cards::card_at(cards, index); }
  CardDetail* find_card(std::string_view code) { return cards::find_card(cards, code); }

 private:
  static std::array<std::string, kDeckSize> initial_card_names();
};

}  // namespace cards
