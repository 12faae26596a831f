/*
 * Builds the table scene's objects in code and hands the builders to the engine. build_table_scene
 * creates the TableManager early and then fills in its pointers as the labels, action panel,
 * common cards and seat anchors are made, so the manager is complete only when the builder ends.
 * Seats are not part of that tree: build_seat is registered separately as a template. Button
 * handlers call straight into the manager, while card animations name their events as text.
 */
#include "scenes/table_scene.h"

#include <algorithm>
#include <cmath>

#include "account/web_apis_data.h"
#include "cards/card_date.h"
#include "feedback/button_on_click.h"
#include "feedback/sound_setup.h"
#include "feedback/table_cues.h"
#include "platform/net/net_behaviour.h"
#include "platform/widgets.h"
#include "scenes/avatars.h"
#include "scenes/table_account.h"
#include "scenes/table_waiting.h"
#include "table/anim_key_event_script.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"

namespace scenes {

using platform::AnimationClip;
using platform::GameObject;
using platform::Image;
using platform::Label;

namespace {

constexpr platform::net::ViewId kTableView = 1;
constexpr double kCardClip = 0.5;

// Cards_Show fires its event at 0.25 s, halfway through the clip, and Cards_Down at 0.5 s, its
// very end; Cards_Up fires none. The event names are plain strings, so the compiler does not
// notice if one stops matching its handler.
platform::Animation& card_animation(GameObject& o) {
  auto& a = o.add_component<platform::Animation>();
  a.add_clip(AnimationClip{"Cards_Up", kCardClip, {}});
  a.add_clip(AnimationClip{"Cards_Show", kCardClip, {{kCardClip / 2, "OnPlayerCardAnime"}}});
  a.add_clip(AnimationClip{"Cards_Down", kCardClip, {{kCardClip, "OnPlayerCardResate"}}});
  o.add_component<table::AnimKeyEventScript>();
  return a;
}

// The trailing numbers are the indexes of the seat's direct children. Inserting a child before
// Mask shifts every index after it, and code that reaches children by position would then get the
// wrong object; adding at the end keeps them all.
void build_seat(GameObject& seat) {
  auto& cpm = seat.add_component<table::CardPlayerManager>();
  seat.add_child("Background").add_component<Image>();  // 0
  GameObject& frame = seat.add_child("Frame");          // 1
  frame.add_component<Image>().set_color(platform::Color::green());
  frame.get_component<Image>()->set_fill_amount(0);
  frame.add_child("Avatar").add_component<Image>();
  GameObject& c1 = seat.add_child("Card1");  // 2
  cpm.cd1 = &c1.add_component<Image>();
  cpm.cd1->set_enabled(false);  // shown once dealt
  card_animation(c1);
  GameObject& c2 = seat.add_child("Card2");  // 3
  cpm.cd2 = &c2.add_component<Image>();
  cpm.cd2->set_enabled(false);
  card_animation(c2);
  seat.add_child("Chips").add_component<Label>();    // 4
  seat.add_child("Name").add_component<Label>();     // 5
  GameObject& timer = seat.add_child("TimerImage");  // 6
  cpm.timerImage = &timer.add_component<Image>();
  cpm.timerImage->set_fill_amount(0);
  timer.add_child("Ring");
  // Both boot marks start hidden, so a new seat shows neither.
  timer.add_child("SmallBoot").set_active(false);
  timer.add_child("BigBoot").set_active(false);
  seat.add_child("Status").add_component<Label>();  // 7
  GameObject& mask = seat.add_child("Mask");        // 8
  cpm.mask = &mask.add_component<Image>();
  cpm.avatars = avatar_pictures();  // the menu's avatar numbers
}

}  // namespace

void build_table_scene(platform::Scene& scene) {
  // First, so its settings are read before any seat plays a cue.
  GameObject& sound = scene.create_object("SoundVibrationManager");
  feedback::add_sound_manager(sound);
  sound.add_component<feedback::TableCueLink>();

  GameObject& root = scene.create_object("TableManager");
  auto& tm = root.add_component<table::TableManager>();
  tm.set_scene_view_id(kTableView);
  tm.pot = &scene.create_object("Pot").add_component<Label>();
  tm.RaiseValue_Text = &scene.create_object("RaiseValue_Text").add_component<Label>();
  tm.winnerDisplayText = &scene.create_object("WinnerText").add_component<Label>();
  GameObject& waiting = scene.create_object(kWaitingText);
  waiting.add_component<TableWaitingLine>().label = &waiting.add_component<Label>();

  GameObject& panel = scene.create_object("ActionPanel");
  tm.actionPanel = &panel;
  tm.raiseSlider = &panel.add_child("RaiseSlider").add_component<platform::Slider>();
  // Whole chips: the label then names what the press pays (a drag to 4999.6
  // of 5000 chips pays all 5000, so it must read "All-In", not "Raise").
  tm.raiseSlider->set_whole_numbers(true);
  GameObject& call = panel.add_child("CallButton");
  tm.callButton = &call.add_component<platform::Button>();
  call.add_child("Label").add_component<Label>().set_text("Bet");
  tm.checkButton = &panel.add_child("CheckButton").add_component<platform::Button>();
  auto& fold = panel.add_child("FoldButton").add_component<platform::Button>();
  panel.set_active(false);
  // The handlers hold a copy of this pointer because they run long after the builder has returned.
  // The manager and the buttons belong to the same scene.
  table::TableManager* t = &tm;
  tm.callButton->on_click().bind([t] { t->OncallButton(); });
  tm.checkButton->on_click().bind([t] { t->OnCheckButton(false); });
  fold.on_click().bind([t] { t->OnFoldButton(); });
  tm.raiseSlider->on_value_changed().bind([t](float) { t->OnRaiseSlider(); });
  scene.create_object("LeaveButton").add_component<platform::Button>().on_click().bind([t] {
    t->LeaveRoom();
  });

  GameObject& common = scene.create_object("CommonCards");
  tm.commonCardPerent = &common;
  for (int i = 0; i < 5; ++i) {
    GameObject& c = common.add_child("Card" + std::to_string(i));
    c.add_component<Image>();
    auto& a = c.add_component<platform::Animation>();
    // The event falls at 0.25 s, halfway through the clip. Reveal is also the default clip, so it
    // can be played without naming it.
    a.add_clip(AnimationClip{"Reveal", kCardClip, {{kCardClip / 2, "OnCommonCardAnimation"}}});
    a.set_default_clip("Reveal");
    c.add_component<table::AnimKeyEventScript>();
  }

  // Left empty here; no seat is created while the scene is built.
  tm.Players = &scene.create_object("Players");
  GameObject& positions = scene.create_object("PlayerPositions");
  // The filler keeps index and layout number equal: Layout1 is entry 1 and Layout4 is entry 4.
  tm.playerPosotions.push_back(nullptr);  // entry 0 is not used
  for (int b = 1; b <= kLayouts; ++b) {
    GameObject& layout = positions.add_child("Layout" + std::to_string(b));
    // Every arrangement gets an anchor for all eight table ids, even in Layout1, which is meant
    // for two players. That makes 64 anchors a layout.
    for (int j = 0; j < kTableIds; ++j) {
      GameObject& arr = layout.add_child("Arrangement" + std::to_string(j));
      for (int i = 0; i < kTableIds; ++i)
        arr.add_child("Anchor" + std::to_string(i)).set_local_position(anchor_position(b, j, i));
    }
    tm.playerPosotions.push_back(&layout);
  }
  // The same places as Arrangement0 of Layout1: id 0 at the bottom, id 1 at the top, and ids 2 to
  // 7 between them.
  GameObject& def = scene.create_object("PlayerPos");
  for (int i = 0; i < kTableIds; ++i)
    def.add_child("Anchor" + std::to_string(i)).set_local_position(anchor_position(1, 0, i));
  tm.playerPos = &def;

  auto& deck = scene.create_object("Deck").add_component<cards::CardDate>();
  deck.tb = &tm;

  // The table scene's own account client; the link forwards the table's reports to it.
  GameObject& account = scene.create_object("WebApisData");
  auto& api = account.add_component<account::WebApisData>();
  api.NoInternetPanel = &scene.create_object("NoInternetPanel");
  account::WebApisData* a = &api;
  api.NoInternetPanel->add_child("QuitButton")
      .add_component<platform::Button>()
      .on_click()
      .bind([a] { a->QuitApp(); });
  api.NoInternetPanel->set_active(false);
  account.add_component<TableAccountLink>();

  // The click cue of every button of the table.
  scene.create_object("ButtonOnCliCk").add_component<feedback::ButtonOnCliCk>().can = &scene.root();
}

// For layout 2, arrangement 3 and table id 1, n is 4 and the difference -2 wraps to 2, which gives
// 180 degrees: straight across the table, at x = 0 and y = 3. Table id 5 in the same arrangement
// is outside n, so its k of 2 gives 90 + 22.5 = 112.5 degrees.
platform::Vec3 anchor_position(int layout, int arrangement, int table_id) {
  const int n = 2 * layout;
  // The remainder of a negative number is negative in C++, so kTableIds is added before the second
  // remainder: -2 becomes 6.
  const int k = ((table_id - arrangement) % kTableIds + kTableIds) % kTableIds;
  double degrees = k * 45.0;
  // The 22.5 degree shift keeps the extra ids off the evenly spread seats. The tightest case is
  // layout 3, with seats every 60 degrees: an extra id at 67.5 is 7.5 degrees from the seat at 60.
  // The anchor test demands at least 7.
  if (arrangement < n && table_id < n)
    degrees = ((table_id - arrangement) % n + n) % n * 360.0 / n;
  else if (arrangement < n)
    degrees = k * 45.0 + 22.5;
  const double a = degrees * 3.14159265358979323846 / 180;
  // Dividing by 2.0 keeps the half: layout 3 gets 3.5, where integer division would give 3. The
  // floor of 3 changes only layout 1, which would otherwise get 2.5.
  const double rx = 4 + layout, ry = std::max(3.0, 2 + layout / 2.0);
  return {static_cast<float>(rx * std::sin(a)), static_cast<float>(-ry * std::cos(a)), 0};
}

void register_seat_template(platform::Engine& engine) {
  engine.register_template(kSeatTemplate, build_seat);
}

void register_table_scene(platform::Engine& engine) {
  register_seat_template(engine);
  engine.register_scene(kTableScene, build_table_scene);
}

}  // namespace scenes
