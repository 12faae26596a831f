/*
 * Builds the deck once, at the component's first frame, and hands the table a pointer to the
 * component's own array. Cards are found by position or by code, and both ways return pointers
 * into that array, so the component must outlive their users.
 */
#include "cards/card_date.h"

#include "platform/engine.h"
#include "platform/log.h"

namespace cards {

CardDetail* card_at(Deck& deck, int index) {
  if (index < 0 || index >= kDeckSize) return nullptr;
  return &deck[static_cast<size_t>(index)];
}

CardDetail* find_card(Deck& deck, std::string_view code) {
  for (CardDetail& c : deck)
    if (c.cardValue == code) return &c;
  return nullptr;
}

std::array<std::string, kDeckSize> CardDate::initial_card_names() {
  std::array<std::string, kDeckSize> names;
  for (int i = 0; i < kDeckSize; ++i) names[i] = std::string(kDeckCodes[i]);
  return names;
}

void CardDate::on_first_frame() {
  build_deck();
}

void CardDate::build_deck() {
  sprites = engine().pictures().load_folder(kPictureFolder);
  std::string missing;
  for (size_t i = 0; i < cards.size(); ++i) {
    CardDetail& card = cards[i];
    card.cardValue = cardNames[i];
    // Clearing first means a code without a picture ends up empty. Such a card is only logged, and
    // the deck is still handed over.
    card.cardImage.reset();
    // Matched by name only; of two pictures with the same name the later wins.
    for (const platform::Picture& p : sprites)
      if (p && p->name == card.cardValue) card.cardImage = p;
    if (!card.cardImage) missing += (missing.empty() ? "" : " ") + card.cardValue;
  }
  if (!missing.empty())
    platform::log_warning("deck: no picture in '{}' for {}", kPictureFolder, missing);
  if (tb)
    tb->set_cards(&cards);
  else
    platform::log_warning("deck: no table controller to receive the deck");
}

}  // namespace cards
