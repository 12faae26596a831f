/*
 * Passes animation key events on to the object that acts on them, and drops an event when that
 * object is not there.
 */
#include "table/anim_key_event_script.h"

#include "platform/engine.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"

namespace table {

namespace {
// Only the direct parent is searched, so a card image placed deeper under its seat would lose its
// events.
CardPlayerManager* seat_of(platform::GameObject& image) {
  platform::GameObject* parent = image.parent();
  return parent ? parent->get_component<CardPlayerManager>() : nullptr;
}
}  // namespace

void AnimKeyEventScript::OnCommonCardAnimation() {
  if (TableManager* tm = TableManager::Instance(engine())) tm->SetCommonCards();
}
void AnimKeyEventScript::OnPlayerCardAnime() {
  if (CardPlayerManager* seat = seat_of(game_object())) seat->SetPlayerCard();
}
void AnimKeyEventScript::OnPlayerCardResate() {
  if (CardPlayerManager* seat = seat_of(game_object())) seat->SetFoldCards();
}

const platform::MethodTable& AnimKeyEventScript::methods() const {
  // These strings are looked up at run time, so a renamed method must keep its old string here.
  static const auto t = platform::MethodTable::of<AnimKeyEventScript>({
      {"OnCommonCardAnimation", &AnimKeyEventScript::OnCommonCardAnimation},
      {"OnPlayerCardAnime", &AnimKeyEventScript::OnPlayerCardAnime},
      {"OnPlayerCardResate", &AnimKeyEventScript::OnPlayerCardResate},
  });
  return t;
}

}  // namespace table
