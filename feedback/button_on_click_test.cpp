// The click cue of every shown button: two listeners per handled button
// however many clicks, a rescan on every handled click, and buttons that
// appear or go between clicks.
#include "feedback/button_on_click.h"

#include <gtest/gtest.h>

#include "feedback/feedback_test_scene.h"

namespace feedback {
namespace {

class ClickTest : public testing::FeedbackTest {
 protected:
  // Presses a button and counts the click cues it played.
  size_t press(const char* path) {
    audio().clear();
    button(path).click();
    return count("buttonSound");
  }
};

TEST_F(ClickTest, AHundredClicksLeaveTwoListenersPerButtonAndOneCuePerPress) {
  start();
  ASSERT_EQ(clicks().buttons.size(), 4u);  // the popup's button is hidden
  for (int i = 0; i < 100; ++i) ASSERT_EQ(press(i % 2 ? "Plain" : "Open"), 1u) << i;
  button("Popup/Ok").click();
  for (auto& b : clicks().buttons) {
    ASSERT_TRUE(b);
    EXPECT_EQ(b->on_click().listener_count(), 2u);
  }
  EXPECT_EQ(button("SoundButton").on_click().bound_count(), 1u);  // the scene's handler stays
}

TEST_F(ClickTest, AButtonShownWithoutAPressGetsItsCueOnlyAfterTheNextHandledClick) {
  start();
  // An answer of a service opens the popup: no press was handled since.
  engine.scene()->find("Canvas/Popup")->set_active(true);
  EXPECT_EQ(press("Popup/Ok"), 0u);  // plays nothing, and hides the popup again
  engine.scene()->find("Canvas/Popup")->set_active(true);
  EXPECT_EQ(press("Plain"), 1u);  // a handled click collects again
  EXPECT_EQ(press("Popup/Ok"), 1u);
  EXPECT_EQ(press("Open"), 1u);
  EXPECT_EQ(press("Popup/Ok"), 1u);  // from then on on every press
}

TEST_F(ClickTest, AButtonOpenedByAHandledClickIsCollectedByThatClick) {
  start();
  EXPECT_EQ(press("Open"), 1u);  // its own handler runs first, then the rescan
  EXPECT_EQ(press("Popup/Ok"), 1u);
}

TEST_F(ClickTest, AButtonHiddenOrRemovedKeepsNoListenerAfterTheNextCollection) {
  start();
  platform::Button& plain = button("Plain");
  platform::GameObject& hidden = *engine.scene()->find("Canvas/VibrateButton");
  platform::Button& vibrate = button("VibrateButton");
  // Moved off the canvas, and hidden.
  plain.game_object().set_parent(engine.scene()->root());
  hidden.set_active(false);
  press("Open");
  EXPECT_EQ(plain.on_click().listener_count(), 0u);
  EXPECT_EQ(vibrate.on_click().listener_count(), 0u);
  audio().clear();
  plain.click();
  EXPECT_EQ(count("buttonSound"), 0u);
  // A destroyed button is simply left out.
  engine.destroy(*engine.scene()->find("Canvas/Open"));
  EXPECT_EQ(press("Popup/Ok"), 1u);        // hides its popup
  ASSERT_EQ(clicks().buttons.size(), 1u);  // the sound button alone
  EXPECT_EQ(clicks().buttons[0].get(), &button("SoundButton"));
}

TEST_F(ClickTest, WithSoundOffAHandledClickStillCollectsButPlaysNoCue) {
  start();
  manager().ToggleSound();
  EXPECT_EQ(press("Open"), 0u);
  EXPECT_EQ(button("Popup/Ok").on_click().listener_count(), 2u);
}

TEST_F(ClickTest, TheSoundButtonsOwnClickCueIsHeardAsItTurnsSoundOnButNotOff) {
  start();
  // The handler runs before the listeners: switching off silences this very cue.
  EXPECT_EQ(press("SoundButton"), 0u);
  EXPECT_EQ(press("SoundButton"), 1u);
}

}  // namespace
}  // namespace feedback
