// Event, toggle, slider, input and animation semantics of the widget models.
#include "platform/widgets.h"

#include <gtest/gtest.h>

#include "platform/engine.h"
#include "platform/log.h"

namespace platform {
namespace {

// Gives each test an engine of its own with one empty scene loaded, so step counts, audio logs and
// objects start fresh. Objects made through obj go straight into that scene.
struct WidgetFixture : ::testing::Test {
  Engine engine;
  void SetUp() override {
    // The scene must be registered before it is loaded; as the first one it is number 0, which the
    // next line asks for.
    engine.register_scene("S", [](Scene&) {});
    engine.load_scene(0);
  }
  // Dereferences the current scene unchecked, so it relies on SetUp having loaded one.
  GameObject& obj(const char* name) { return engine.scene()->create_object(name); }
};

TEST_F(WidgetFixture, ClickRunsBoundHandlersThenListenersInTheOrderAdded) {
  Button& b = obj("b").add_component<Button>();
  std::vector<std::string> order;
  // This listener is added before the handler is bound, yet the expected order puts "bound" first:
  // the bound slot runs ahead of the listeners whatever the order of the calls.
  auto first = b.on_click().add_listener([&] { order.push_back("first"); });
  b.on_click().bind([&] { order.push_back("bound"); });
  b.on_click().add_listener([&] { order.push_back("second"); });
  ASSERT_TRUE(b.click());
  EXPECT_EQ(order, (std::vector<std::string>{"bound", "first", "second"}));
  EXPECT_TRUE(b.on_click().remove_listener(first));
  // The id was used up by the removal above, so a second removal finds nothing and reports false.
  EXPECT_FALSE(b.on_click().remove_listener(first));
  order.clear();
  b.click();
  EXPECT_EQ(order, (std::vector<std::string>{"bound", "second"}));
}

TEST_F(WidgetFixture, ListenersChangedDuringAClickTakeEffectFromTheNextClick) {
  Button& b = obj("b").add_component<Button>();
  int added_runs = 0, removed_runs = 0;
  // Captured by reference below, because the id is known only once the second listener has been
  // added.
  Event<>::Id victim = 0;
  bool changed = false;
  b.on_click().add_listener([&] {
    // Without this guard the second click would add one more listener, and the counts would no
    // longer describe a single change.
    if (changed) return;
    changed = true;
    b.on_click().add_listener([&] { ++added_runs; });
    b.on_click().remove_listener(victim);
  });
  victim = b.on_click().add_listener([&] { ++removed_runs; });
  b.click();
  EXPECT_EQ(added_runs, 0);
  EXPECT_EQ(removed_runs, 1);  // still ran for the click that removed it
  b.click();
  EXPECT_EQ(added_runs, 1);
  EXPECT_EQ(removed_runs, 1);
}

TEST_F(WidgetFixture, HiddenOrNonInteractableButtonIgnoresAPress) {
  GameObject& panel = obj("panel");
  // The button is a child of the panel, so hiding the panel tests an inactive parent while the
  // button's own active flag is left alone.
  Button& b = panel.add_child("b").add_component<Button>();
  int runs = 0;
  b.on_click().add_listener([&] { ++runs; });
  b.set_interactable(false);
  EXPECT_FALSE(b.click());
  // Made interactable again, so that the next refusal can come only from the hidden panel.
  b.set_interactable(true);
  panel.set_active(false);
  EXPECT_FALSE(b.click());
  EXPECT_EQ(runs, 0);
}

TEST_F(WidgetFixture, ToggleGroupKeepsExactlyOneOn) {
  GameObject& g = obj("gender");
  ToggleGroup& group = g.add_component<ToggleGroup>();
  Toggle& male = g.add_child("male").add_component<Toggle>();
  Toggle& female = g.add_child("female").add_component<Toggle>();
  male.set_group(&group);
  female.set_group(&group);
  std::vector<std::pair<std::string, bool>> changes;
  male.on_value_changed().add_listener([&](bool v) { changes.emplace_back("male", v); });
  female.on_value_changed().add_listener([&](bool v) { changes.emplace_back("female", v); });

  // The first expected event is male turning on, so joining the group did not turn it on by
  // itself.
  male.set_is_on(true);
  // Turning one on switches the other off first: male reports false before female reports true.
  female.set_is_on(true);
  EXPECT_FALSE(male.is_on());
  EXPECT_TRUE(female.is_on());
  female.set_is_on(false);  // the last one on stays on
  EXPECT_TRUE(female.is_on());
  male.set_is_on(true);
  EXPECT_TRUE(male.is_on());
  EXPECT_FALSE(female.is_on());
  using C = std::pair<std::string, bool>;
  // Five events for four calls: the refused switch-off adds none, and each hand-over adds two, the
  // old toggle's false and then the new one's true.
  EXPECT_EQ(
      changes,
      (std::vector<C>{
          {"male", true}, {"male", false}, {"female", true}, {"female", false}, {"male", true}}));
}

TEST_F(WidgetFixture, UngroupedTogglesAreIndependent) {
  Toggle& a = obj("a").add_component<Toggle>();
  Toggle& b = obj("b").add_component<Toggle>();
  a.set_is_on(true);
  b.set_is_on(true);
  a.set_is_on(false);
  EXPECT_FALSE(a.is_on());
  EXPECT_TRUE(b.is_on());
}

TEST_F(WidgetFixture, SliderFiresWheneverItsValueChangesFromCodeOrBounds) {
  Slider& s = obj("s").add_component<Slider>();
  std::vector<float> seen;
  s.on_value_changed().add_listener([&](float v) { seen.push_back(v); });
  // Widening the range leaves the value where it was, so no event comes before the 500.
  s.set_max_value(1000);
  s.set_value(500);
  s.set_value(500);      // unchanged: silent
  s.set_min_value(700);  // clamps up
  s.set_max_value(600);  // max below min: the maximum clamps last
  s.set_value(100);      // below the minimum
  // With the bounds crossed (minimum 700, maximum 600) one bound decides: 700 is not below the
  // minimum, so the maximum pulls it to 600, while 100 is below the minimum and ends at 700.
  EXPECT_EQ(seen, (std::vector<float>{500, 700, 600, 700}));
  EXPECT_EQ(s.value(), 700);
}

TEST_F(WidgetFixture, WholeNumberSliderRoundsHalvesToEven) {
  Slider& s = obj("s").add_component<Slider>();
  // Keeps the cases below inside the range, so that rounding alone changes them.
  s.set_max_value(100);
  s.set_whole_numbers(true);
  // 2.5 and 3.5 are exact in binary and lie halfway; rounding halves up would give 3 for the
  // first, so that pair tells the two rules apart.
  const std::pair<float, float> cases[] = {{2.5f, 2}, {3.5f, 4}, {10.4f, 10}, {10.6f, 11}};
  for (auto [in, want] : cases) {
    s.set_value(in);
    EXPECT_EQ(s.value(), want) << in;
  }
}

TEST_F(WidgetFixture, PasswordFieldMasksOnlyAfterARedraw) {
  InputField& f = obj("f").add_component<InputField>();
  f.set_content_type(InputField::ContentType::password);
  // Three characters in four bytes: the mask has three marks because it counts characters.
  f.set_text("séc");
  EXPECT_EQ(f.displayed_text(), "***");
  f.set_content_type(InputField::ContentType::standard);
  EXPECT_EQ(f.displayed_text(), "***");
  // Changing the content type alone left the old marks on display; this call rebuilds the shown
  // text from the stored one.
  f.force_label_update();
  EXPECT_EQ(f.displayed_text(), "séc");
}

TEST_F(WidgetFixture, TypingEditsAtTheCaretOnCharacterBoundaries) {
  InputField& f = obj("f").add_component<InputField>();
  int changes = 0;
  f.on_value_changed().add_listener([&](const std::string&) { ++changes; });
  f.set_text("café");
  EXPECT_EQ(f.caret(), f.text().size());
  f.erase_backward();  // the two bytes of "é" go together
  EXPECT_EQ(f.text(), "caf");
  // Moves count characters: from byte 3, after "caf", two steps back reach byte 1.
  f.move_caret(-2);
  f.insert("ü");
  EXPECT_EQ(f.text(), "cüaf");
  EXPECT_EQ(f.caret(), 3u);
  f.set_caret(2);  // inside "ü": moved back onto its first byte
  EXPECT_EQ(f.caret(), 1u);
  // Two characters are three bytes here, so the selection runs from byte 1 to byte 4.
  f.move_caret(2, true);
  EXPECT_EQ(f.selected_text(), "üa");
  f.insert("x");  // replaces the selection
  EXPECT_EQ(f.text(), "cxf");
  f.select_all();
  // With a selection, erasing removes the selected text whichever direction is asked for.
  f.erase_forward();
  EXPECT_EQ(f.text(), "");
  f.erase_backward();  // nothing left: no change, no event
  // The five are set_text, the first erase, the two inserts and the erase of the selection; caret
  // moves and selecting do not count.
  EXPECT_EQ(changes, 5);
}

TEST_F(WidgetFixture, WordMovesStopAtSpacesExceptInPasswords) {
  InputField& f = obj("f").add_component<InputField>();
  f.set_text("ab cd  ef");
  // The caret starts at the end, byte 9, and lands on the start of "ef" at 7. The next word move
  // reaches "cd" at 3 and takes both spaces into the selection.
  f.move_caret_word(-1);
  EXPECT_EQ(f.caret(), 7u);
  f.move_caret_word(-1, true);
  EXPECT_EQ(f.selected_text(), "cd  ");
  f.move_caret(-1);  // a plain move collapses the selection to its left end
  EXPECT_EQ(f.caret(), 3u);
  EXPECT_FALSE(f.has_selection());
  f.set_content_type(InputField::ContentType::password);
  // In a password field the move runs to the end past the spaces, so the caret does not show where
  // the words divide.
  f.move_caret_word(1);
  EXPECT_EQ(f.caret(), f.text().size());
}

TEST_F(WidgetFixture, PasswordCaretMapsToOneMarkPerCharacter) {
  InputField& f = obj("f").add_component<InputField>();
  f.set_content_type(InputField::ContentType::password);
  f.set_text("aé b");
  EXPECT_EQ(f.displayed_text(), "****");
  // Byte offset 3 lies after "a" (one byte) and "é" (two), hence two marks. An offset past the end
  // maps to the end of the marks.
  EXPECT_EQ(f.displayed_offset(3), 2u);  // after "aé"
  EXPECT_EQ(f.displayed_offset(99), 4u);
}

TEST_F(WidgetFixture, DropdownClampsItsChoiceToTheOptions) {
  Dropdown& d = obj("d").add_component<Dropdown>();
  // Three options allow the indexes 0 to 2, so 9 becomes 2 and -1 becomes 0.
  d.set_options({"4", "6", "8"});
  d.set_value(2);
  EXPECT_EQ(d.value(), 2);
  d.set_value(9);
  EXPECT_EQ(d.value(), 2);
  d.set_value(-1);
  EXPECT_EQ(d.value(), 0);
}

// Notes the engine's step number at each call. Key frames name their method as text, so the method
// table has to map "OnKey" to the member function.
struct Relay : Behaviour {
  std::vector<int64_t> at;
  void OnKey() { at.push_back(engine().step_count()); }
  const MethodTable& methods() const override {
    // Built on the first call and then shared by all instances.
    static const auto t = MethodTable::of<Relay>({{"OnKey", &Relay::OnKey}});
    return t;
  }
};

TEST_F(WidgetFixture, AnimationKeyFramesCallTheRelayAtTheirTimeAndQueuedClipsFollow) {
  GameObject& card = obj("card");
  Animation& anim = card.add_component<Animation>();
  Relay& relay = card.add_component<Relay>();
  anim.add_clip({"Cards_Up", 0.2, {}});
  anim.add_clip({"Cards_Show", 0.1, {{0.1, "OnKey"}}});
  // Uses up step 1, so the clip's first step is number 2.
  engine.step();  // both start
  anim.play("Cards_Up");
  anim.play_queued("Cards_Show");
  // Runs through step 21, past the end of the second clip at 16, so nothing is left playing.
  engine.run_steps(20);
  // Up plays steps 2..11 (0.2 s), Show plays 12..16; its key frame at 0.1 s is step 16.
  EXPECT_EQ(relay.at, (std::vector<int64_t>{16}));
  EXPECT_FALSE(anim.is_playing());
  EXPECT_EQ(anim.history(), (std::vector<std::string>{"Cards_Up", "Cards_Show"}));
}

TEST_F(WidgetFixture, KeyFrameAtTimeZeroFiresOnTheFirstStepOfTheClip) {
  GameObject& card = obj("card");
  Animation& anim = card.add_component<Animation>();
  Relay& relay = card.add_component<Relay>();
  anim.add_clip({"Reveal", 0.5, {{0.0, "OnKey"}}});
  engine.step();
  // No name is given: the one clip that was added plays.
  anim.play();
  // Runs longer than the half-second clip, so the single entry also shows that the key frame does
  // not fire again.
  engine.run_steps(30);
  EXPECT_EQ(relay.at, (std::vector<int64_t>{2}));
}

TEST_F(WidgetFixture, MissingClipIsALoggedError) {
  // Created before the call, so that the error logged by play is caught.
  LogCapture log;
  Animation& anim = obj("a").add_component<Animation>();
  EXPECT_FALSE(anim.play("Nope"));
  EXPECT_TRUE(log.contains_substring("Nope"));
}

TEST_F(WidgetFixture, AudioSourcePlaysForItsClipLength) {
  AudioSource& src = obj("s").add_component<AudioSource>();
  src.set_clip(std::make_shared<AudioClipData>(AudioClipData{"win", 0.5, ""}));
  src.play();
  EXPECT_TRUE(src.is_playing());
  // Exactly the clip's length: at 0.5 s the source already counts as finished.
  engine.advance_seconds(0.5);
  EXPECT_FALSE(src.is_playing());
  src.play();
  src.stop();
  EXPECT_FALSE(src.is_playing());
  // Counts the starts, including the play that was stopped at once.
  EXPECT_EQ(src.play_count(), 2);
}

TEST_F(WidgetFixture, AudioSourcesReachTheEngineOutputAndStopWhenDestroyed) {
  auto out = std::make_unique<SilentAudio>();
  // Taken before the pointer is moved away; moving a unique_ptr leaves the object where it is, so
  // the reference still reaches the log.
  SilentAudio& heard = *out;
  engine.set_audio(std::move(out));
  GameObject& music_object = obj("m");
  AudioSource& music = music_object.add_component<AudioSource>();
  music.set_clip(std::make_shared<AudioClipData>(AudioClipData{"music", 30, ""}));
  music.set_loop(true);
  AudioSource& cue = obj("c").add_component<AudioSource>();
  cue.set_clip(std::make_shared<AudioClipData>(AudioClipData{"fold", 0.2, ""}));
  music.play();
  cue.play();
  // A second play of the same source is sent out again, which gives the two equal entries for
  // source 2.
  cue.play();
  engine.destroy(music_object);
  // Lets the destruction take effect, which adds the last entry for source 1.
  engine.step();
  using P = SilentAudio::Played;
  EXPECT_EQ(
      heard.log(),
      (std::vector<P>{{1, "music", true}, {2, "fold", false}, {2, "fold", false}, {1, "", false}}));
}

TEST(RichText, EscapedTextShowsAsTyped) {
  const std::string name = "<size=90>Bob & co</size>";
  // Escaping and then reducing to plain text gives back the name, tags and ampersand included;
  // unescaped tags, as in the next check, disappear.
  EXPECT_EQ(rich_text_plain(rich_text_escape(name)), name);
  EXPECT_EQ(rich_text_plain("<size=40>Congratulations !!</size> \nYou"),
            "Congratulations !! \nYou");
}

}  // namespace
}  // namespace platform
