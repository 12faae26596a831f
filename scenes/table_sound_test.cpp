// The table scene's sound manager: the table's cues and vibrations reach the
// engine's audio output and the device, as the player's switches allow, and
// the action panel's buttons play the click cue.
#include <gtest/gtest.h>

#include "feedback/button_on_click.h"
#include "feedback/sound_vibration_manager.h"
#include "feedback/table_cues.h"
#include "platform/audio.h"
#include "platform/widgets.h"
#include "table/table_test_world.h"

namespace scenes {
namespace {

using table::testing::TableWorld;

size_t played(platform::Engine& e, const std::string& clip) {
  size_t n = 0;
  for (auto& p : static_cast<platform::SilentAudio&>(e.audio()).log()) n += p.clip == clip;
  return n;
}

TEST(TableSound, ADealsCuesPlayThroughTheScenesManagerAsTheSwitchesAllow) {
  table::testing::TableOptions o;
  o.recording_feedback = false;
  int made = 0;
  o.setup = [&](platform::Engine& e) {
    if (made++ == 1) {  // the second player has sound and vibration off
      e.prefs().set_string("IsSoundOn", "false");
      e.prefs().set_string("IsVibrationOn", "false");
    }
  };
  TableWorld w(o);
  w.add("a", 5000, 0, 9);
  w.add("b", 5000, 1, 9);
  ASSERT_TRUE(w.step_until([&] { return table::testing::dealt(w); }, 1000));
  for (int i = 0; i < 5; ++i) w.step();
  platform::Engine& on = w[0].engine();
  platform::Engine& off = w[1].engine();
  for (platform::Engine* e : {&on, &off})
    ASSERT_NE(dynamic_cast<feedback::ManagerFeedback*>(table::feedback_of(*e)), nullptr);
  EXPECT_GE(played(on, "buttonSound"), 1u);  // the seats taking their seats
  EXPECT_EQ(played(on, "bootChips"), 1u);
  EXPECT_GE(played(on, "BGMusic"), 1u);
  EXPECT_GE(on.device().vibration_count(), 1);
  EXPECT_EQ(played(off, "buttonSound") + played(off, "bootChips") + played(off, "BGMusic"), 0u);
  EXPECT_EQ(off.device().vibration_count(), 0);

  // The local player's turn opens the action panel; its buttons get the click
  // cue from the next handled click on.
  table::testing::TablePlayer* p = table::testing::on_turn(w);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(w.step_until([&] { return p->seat()->isActionPanelSet; }, 50));
  auto& e = p->engine();
  auto* clicks = e.scene()->find("ButtonOnCliCk")->get_component<feedback::ButtonOnCliCk>();
  ASSERT_NE(clicks, nullptr);
  clicks->GetButton();  // what a handled click does
  const size_t before = played(e, "buttonSound");
  const size_t vibrations = static_cast<size_t>(e.device().vibration_count());
  ASSERT_TRUE(
      e.scene()->find("ActionPanel/FoldButton")->get_component<platform::Button>()->click());
  EXPECT_EQ(played(e, "buttonSound"), before + (&e == &on ? 1u : 0u));
  EXPECT_EQ(static_cast<size_t>(e.device().vibration_count()), vibrations);
}

}  // namespace
}  // namespace scenes
