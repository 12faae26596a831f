// The mixer output: audio sources play the generated sounds on channels of
// their own through SDL's dummy audio driver; without a sound device the
// mixer does not open and the engine keeps its silent output.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/render/mixer_audio.h"
#include "platform/widgets.h"

namespace platform::render {
namespace {

AudioClip clip(const char* name) {
  return std::make_shared<const AudioClipData>(AudioClipData{name, 0.5, {}});
}

TEST(MixerAudio, SourcesPlayTheGeneratedSoundsEachOnItsChannel) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string why;
  auto mixer = MixerAudio::open(std::string(POKER_ASSET_DIR) + "/sounds", why);
  ASSERT_NE(mixer, nullptr) << why;
  MixerAudio& out = *mixer;
  Engine engine;
  engine.register_scene("S", [](Scene&) {});
  engine.load_scene(0);
  engine.set_audio(std::move(mixer));
  GameObject& o = engine.scene()->create_object("speaker");
  auto& cue = o.add_component<AudioSource>();
  auto& music = o.add_component<AudioSource>();
  cue.set_clip(clip("buttonSound"));
  music.set_clip(clip("BGMusic"));
  // Both loop: the dummy driver plays in real time, and a short cue could end
  // before a slow (sanitizer) build gets to look at it.
  cue.set_loop(true);
  music.set_loop(true);
  cue.play();
  music.play();
  ASSERT_NE(out.chunk(clip("buttonSound")), nullptr);
  ASSERT_NE(out.chunk(clip("cardShuffling")), nullptr);
  EXPECT_TRUE(out.playing(1));
  EXPECT_TRUE(out.playing(2));
  EXPECT_NE(out.channel_of(1), out.channel_of(2));
  cue.set_clip(clip("winSound"));
  cue.play();  // replaces what the source played, on the same channel
  EXPECT_TRUE(out.playing(1));
  music.stop();
  EXPECT_FALSE(out.playing(2));
  LogCapture log;
  cue.set_clip(clip("no such sound"));
  cue.play();
  cue.play();
  EXPECT_FALSE(out.playing(1));
  EXPECT_EQ(log.lines().size(), 1u);  // one warning for the missing file, not one per play
}

TEST(MixerAudio, NoSoundDeviceLeavesTheSilentOutput) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  std::string why;
  EXPECT_EQ(MixerAudio::open(std::string(POKER_ASSET_DIR) + "/sounds", why), nullptr);
  EXPECT_FALSE(why.empty());
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

}  // namespace
}  // namespace platform::render
