/*
 * Rebuilds a player's view of the table from the scene's visible objects. look_at_table finds the
 * own seat first, since without it there is nothing to report, then reads cards, masks, labels and
 * the panel into one Look. Small helpers turn absent or hidden objects into neutral values such as
 * -1, false or 0, so a half-built scene yields a partial Look. Nothing is kept between calls.
 */
#include "apps/bot/table_look.h"

#include <charconv>
#include <cmath>

#include "cards/card_code.h"

namespace bot {

namespace p = table_paths;
using platform::GameObject;

namespace {

// The deck index a card picture shows, or -1 for the card back, no picture or a hidden card.
int face_of(const GameObject* o) {
  if (!o || !o->active_in_hierarchy()) return -1;
  const auto* img = o->get_component<platform::Image>();
  if (!img || !img->enabled() || !img->picture()) return -1;
  const int i = cards::deck_index_of(img->picture()->name);
  return i >= 0 && i < cards::kPlayingCards ? i : -1;
}

// A queued clip counts as well, so the gap between two clips does not pass for rest.
bool animating(const GameObject* o) {
  const auto* a = o ? o->get_component<platform::Animation>() : nullptr;
  return a && (a->is_playing() || !a->queue().empty());
}

// Reads the leading integer of the text without its markup: "300" gives 300. Empty text, text that
// starts with a non-digit other than a minus sign, and a number too large for int32_t all leave 0.
int32_t number_in(const platform::Label* l) {
  if (!l) return 0;
  const std::string t = platform::rich_text_plain(l->text());
  int32_t v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

}  // namespace

GameObject* find_seat(platform::Scene& scene, const std::string& player_name) {
  GameObject* players = scene.find(p::kPlayers);
  if (!players) return nullptr;
  // The own seat sits at the bottom of the screen; of two seats with the
  // same name, the lower one is the player's own.
  GameObject* best = nullptr;
  for (size_t i = 0; i < players->child_count(); ++i) {
    GameObject* s = players->child(i);
    if (!s || s->is_destroyed() || s->name() != player_name) continue;
    // The strict comparison keeps the first child when two seats are equally low.
    if (!best || s->world_position().y < best->world_position().y) best = s;
  }
  return best;
}

Look look_at_table(platform::Engine& engine, const std::string& player_name) {
  Look look;
  platform::Scene* scene = engine.scene();
  if (!scene) return look;
  GameObject* seat = find_seat(*scene, player_name);
  if (!seat) return look;
  look.at_table = true;

  GameObject* c1 = seat->find(p::kSeatCard1);
  GameObject* c2 = seat->find(p::kSeatCard2);
  const int h1 = face_of(c1), h2 = face_of(c2);
  // Both cards or none: one face-up card or two equal faces leave hole empty, and
  // TableDriver::tick does not act until it holds two.
  if (h1 >= 0 && h2 >= 0 && h1 != h2) look.hole = {h1, h2};
  look.cards_moving = animating(c1) || animating(c2);

  if (GameObject* common = scene->find(p::kCommonCards))
    for (size_t i = 0; i < common->child_count(); ++i) {
      GameObject* c = common->child(i);
      // Checked before the break below, so the first face-down card still counts as moving while
      // it is being turned.
      look.cards_moving = look.cards_moving || animating(c);
      const int f = face_of(c);
      if (f < 0) break;  // revealed in order: a face-down card ends the run
      look.board.push_back(f);
    }

  // A seat without a mask object counts as masked, so it is never taken for one in the deal.
  auto masked = [](GameObject* s) {
    GameObject* m = s->find(p::kSeatMask);
    return !m || m->active_self();
  };
  look.in_deal = !masked(seat);
  if (GameObject* players = scene->find(p::kPlayers))
    for (size_t i = 0; i < players->child_count(); ++i) {
      GameObject* s = players->child(i);
      if (s && !s->is_destroyed() && s->active_in_hierarchy()) {
        ++look.seats;
        if (s != seat && !masked(s)) ++look.opponents;
      }
    }

  look.pot = number_in(find_widget<platform::Label>(*scene, p::kPot));
  if (GameObject* chips = seat->find(p::kSeatChips))
    look.chips = number_in(chips->get_component<platform::Label>());
  if (auto* w = find_widget<platform::Label>(*scene, p::kWinnerText))
    look.winner_shown = !platform::rich_text_plain(w->text()).empty();
  if (GameObject* frame = seat->find(p::kSeatFrame))
    if (auto* img = frame->get_component<platform::Image>())
      look.own_frame_full = img->fill_amount() >= 1;

  GameObject* panel = scene->find(p::kActionPanel);
  // panel stays empty unless the object is really on screen; the driver takes its presence as the
  // sign that it is the bot's turn.
  if (panel && panel->active_in_hierarchy()) {
    PanelLook pl;
    if (auto* l = find_widget<platform::Label>(*scene, p::kCallLabel))
      pl.call_label = platform::rich_text_plain(l->text());
    if (auto* b = find_widget<platform::Button>(*scene, p::kCheckButton))
      pl.can_check = b->interactable() && b->game_object().active_in_hierarchy();
    if (auto* s = find_widget<platform::Slider>(*scene, p::kRaiseSlider)) {
      // Slider bounds are floats; rounding to the nearest chip turns 199.99998 into 200, where a
      // plain cast would give 199.
      pl.min_pay = static_cast<int32_t>(std::lrint(s->min_value()));
      pl.max_pay = static_cast<int32_t>(std::lrint(s->max_value()));
    }
    look.panel = pl;
  }
  return look;
}

}  // namespace bot
