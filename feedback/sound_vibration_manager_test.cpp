// The sound and vibration settings, the cue source, the music, and the
// table's cues served by the manager.
#include "feedback/sound_vibration_manager.h"

#include <gtest/gtest.h>

#include "feedback/feedback_test_scene.h"
#include "feedback/table_cues.h"
#include "platform/log.h"

namespace feedback {
namespace {

using Strings = std::vector<std::string>;

// Adds nothing to FeedbackTest; it only groups the tests below under one name.
class SoundTest : public testing::FeedbackTest {};

TEST_F(SoundTest, AFreshInstallStartsWithBothOnBothButtonsLitAndTheMusicPlaying) {
  start();
  // No preference is set before start(), so these texts were written by startup itself: the
  // defaults are stored, not merely assumed.
  EXPECT_EQ(engine.prefs().get_string("IsSoundOn"), "true");
  EXPECT_EQ(engine.prefs().get_string("IsVibrationOn"), "true");
  EXPECT_TRUE(manager().isSoundOn);
  EXPECT_TRUE(manager().isVibrationOn);
  EXPECT_EQ(picture_on("SoundButton"), "on");
  EXPECT_EQ(picture_on("VibrateButton"), "on");
  EXPECT_EQ(started(), Strings{"BGMusic"});
  EXPECT_TRUE(manager().BGMusic->is_playing());
  // Starting with vibration on does not vibrate; switching it on with ToggleVibration() does.
  EXPECT_EQ(engine.device().vibration_count(), 0);
}

TEST_F(SoundTest, OnlyTheStoredTextTrueCountsAsOnAndStoredTextsStayAsTheyAre) {
  struct Case {
    const char* sound;
    const char* vibration;
    bool sound_on, vibration_on;
  };
  // The comparison is exact: "True" fails on its capital and "true " on its trailing space, so
  // both read as off.
  const Case cases[] = {
      {"true", "false", true, false},
      {"false", "true", false, true},
      {"True", "yes", false, false},
      {"", "true ", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sound) + "/" + c.vibration);
    // The preferences must be in place before start(), because the new scene's manager takes its
    // settings from them.
    engine.prefs().set_string("IsSoundOn", c.sound);
    engine.prefs().set_string("IsVibrationOn", c.vibration);
    audio().clear();
    start();
    EXPECT_EQ(manager().isSoundOn, c.sound_on);
    EXPECT_EQ(manager().isVibrationOn, c.vibration_on);
    // Startup leaves a stored text as it found it: "yes" counts as off but is not rewritten to
    // "false".
    EXPECT_EQ(engine.prefs().get_string("IsSoundOn"), c.sound);
    EXPECT_EQ(engine.prefs().get_string("IsVibrationOn"), c.vibration);
    EXPECT_EQ(picture_on("SoundButton"), c.sound_on ? "on" : "off");
    EXPECT_EQ(picture_on("VibrateButton"), c.vibration_on ? "on" : "off");
    EXPECT_EQ(manager().BGMusic->is_playing(), c.sound_on);
  }
}

TEST_F(SoundTest, SoundOffSilencesLaterCuesAndTheCueSourceKeepsItsClip) {
  start();
  // Played while sound is on, so that the cue source holds a known clip to compare with after the
  // silenced calls.
  manager().PlaySound(manager().checkSound);
  EXPECT_EQ(manager().cue_source()->clip()->name, "checkSound");
  manager().ToggleSound();
  EXPECT_EQ(engine.prefs().get_string("IsSoundOn"), "false");
  EXPECT_EQ(picture_on("SoundButton"), "off");
  audio().clear();
  manager().PlaySound(manager().winSound);
  manager().ButtonClick();
  EXPECT_TRUE(started().empty());
  // Still the earlier clip: with sound off, PlaySound() leaves the source's clip alone as well as
  // starting nothing.
  EXPECT_EQ(manager().cue_source()->clip()->name, "checkSound");
  // An empty cue field plays nothing, sound on or off.
  manager().ToggleSound();
  // Switching sound back on restarts the music, which is logged too, so the log is cleared after
  // the toggle and not before it.
  audio().clear();
  manager().PlaySound(nullptr);
  EXPECT_TRUE(started().empty());
}

TEST_F(SoundTest, TwoCuesInOneFrameLeaveOnlyTheSecondSoundingOnTheOneCueSource) {
  start();
  audio().clear();
  manager().PlaySound(manager().callChips);
  manager().PlaySound(manager().winSound);
  // Both cues reach the log, one entry each, so the first was really started and then replaced
  // rather than skipped.
  ASSERT_EQ(audio().log().size(), 2u);
  EXPECT_EQ(audio().log()[0].source, audio().log()[1].source);  // the second replaces the first
  EXPECT_EQ(audio().log()[1].clip, "winSound");
  EXPECT_EQ(manager().cue_source()->clip()->name, "winSound");
  EXPECT_TRUE(manager().BGMusic->is_playing());  // the music is a source of its own
}

TEST_F(SoundTest, TogglingSoundOffAndOnStopsTheMusicAndRestartsItFromTheBeginning) {
  start();
  platform::LogCapture log;
  // Lets the music run for a while first, so that starting again from the beginning differs from
  // carrying on.
  engine.advance_seconds(3);
  audio().clear();
  manager().ToggleSound();
  EXPECT_FALSE(manager().BGMusic->is_playing());
  manager().ToggleSound();
  EXPECT_TRUE(manager().BGMusic->is_playing());
  ASSERT_EQ(audio().log().size(), 2u);
  EXPECT_EQ(audio().log()[0].clip, "");  // stopped
  EXPECT_EQ(audio().log()[1].clip, "BGMusic");
  EXPECT_TRUE(audio().log()[1].loop);
  // One start came with the scene and one with the second toggle, which makes two.
  EXPECT_EQ(manager().BGMusic->play_count(), 2);  // a fresh start, not a resume
  EXPECT_EQ(log.count("togg Sound"), 2u);
  EXPECT_EQ(engine.prefs().get_string("IsSoundOn"), "true");
}

TEST_F(SoundTest, VibrationSwitchedOnVibratesOnceAndSwitchedOffStopsLaterVibrations) {
  start();
  manager().ToggleVibration();  // off
  EXPECT_EQ(engine.device().vibration_count(), 0);
  EXPECT_EQ(engine.prefs().get_string("IsVibrationOn"), "false");
  EXPECT_EQ(picture_on("VibrateButton"), "off");
  manager().PlayVibration();
  EXPECT_EQ(engine.device().vibration_count(), 0);
  // Switching on vibrates by itself, taking the count from 0 to 1; the PlayVibration() call below
  // makes it 2.
  manager().ToggleVibration();  // on
  EXPECT_EQ(engine.device().vibration_count(), 1);
  EXPECT_EQ(picture_on("VibrateButton"), "on");
  manager().PlayVibration();
  EXPECT_EQ(engine.device().vibration_count(), 2);
}

TEST_F(SoundTest, ButtonClickPlaysTheClickSourceWhileSoundIsOn) {
  start();
  // Drops the music's own start, so the list compared below holds the click alone.
  audio().clear();
  manager().ButtonClick();
  EXPECT_EQ(started(), Strings{"buttonClick"});
}

TEST_F(SoundTest, ANewScenesManagerIsTheInstanceAndReadsWhatTheLastOneStored) {
  start();
  // This reference does not keep the manager alive; it turns false once the first scene is
  // destroyed.
  auto first = manager().ref<SoundVibrationManager>();
  manager().ToggleSound();
  manager().ToggleVibration();
  // The second start() runs on the same engine, so the preferences written by the two toggles are
  // still there for the new manager.
  start();
  EXPECT_FALSE(first);  // gone with its scene
  ASSERT_TRUE(SoundVibrationManager::ins(engine));
  EXPECT_FALSE(manager().isSoundOn);
  EXPECT_FALSE(manager().isVibrationOn);
  EXPECT_FALSE(manager().BGMusic->is_playing());
}

TEST_F(SoundTest, TheTablesCuesAndVibrationsPlayThroughTheManager) {
  // The builder runs at each load of "Table", so the second load below creates a new TableCueLink,
  // which then meets the recorder.
  engine.register_scene("Table", [](platform::Scene& s) {
    auto& o = s.create_object("SoundVibrationManager");
    add_sound_manager(o);
    o.add_component<TableCueLink>();
  });
  engine.load_scene("Table");
  engine.step();
  table::FeedbackPlayer* f = table::feedback_of(engine);
  ASSERT_NE(f, nullptr);
  audio().clear();
  // Comparing each clip's name with cue_name() catches two cases swapped in clip_for(). A new cue
  // has to be added to this list by hand, and to the count below.
  for (auto cue : {table::SoundCue::buttonSound, table::SoundCue::bootChips,
                   table::SoundCue::callChips, table::SoundCue::checkSound,
                   table::SoundCue::cardFold, table::SoundCue::winSound, table::SoundCue::turnSound,
                   table::SoundCue::cardReveling, table::SoundCue::cardShuffling}) {
    f->PlaySound(cue);
    EXPECT_EQ(manager().cue_source()->clip()->name, table::cue_name(cue));
  }
  EXPECT_EQ(started().size(), 9u);
  f->PlayVibration();
  EXPECT_EQ(engine.device().vibration_count(), 1);

  // It goes with its scene; a player installed before (a test's recorder) is kept.
  engine.load_scene("Sounds");
  // The link owned the player, so after the scene change the engine must no longer hand out a
  // pointer to it.
  EXPECT_EQ(table::feedback_of(engine), nullptr);
  table::RecordingFeedback recorder;
  table::install_service<table::FeedbackPlayer>(engine, recorder);
  engine.load_scene("Table");
  // on_created() found a player already installed and returned without making its own.
  EXPECT_EQ(table::feedback_of(engine), &recorder);
}

}  // namespace
}  // namespace feedback
