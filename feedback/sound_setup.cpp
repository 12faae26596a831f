/*
 * Builds the manager's sources and clips in code. The cue source sits on the manager's own object,
 * where cue_source looks for it, while music and click have child objects, so a cue that swaps its
 * clip leaves theirs alone.
 */
#include "feedback/sound_setup.h"

#include <memory>

#include "platform/widgets.h"

namespace feedback {

platform::AudioClip named_clip(std::string name, double seconds) {
  return std::make_shared<platform::AudioClipData>(
      platform::AudioClipData{std::move(name), seconds, {}});
}

SoundVibrationManager& add_sound_manager(platform::GameObject& object) {
  object.add_component<platform::AudioSource>();  // the cue source
  auto& m = object.add_component<SoundVibrationManager>();
  auto& music = object.add_child("BGMusic").add_component<platform::AudioSource>();
  music.set_clip(named_clip("BGMusic", 90));
  music.set_loop(true);
  m.BGMusic = &music;
  auto& click = object.add_child("ButtonSource").add_component<platform::AudioSource>();
  // The click source keeps this one clip for good, because ButtonClick only calls play and sets no
  // clip.
  click.set_clip(named_clip("buttonClick", 0.15));
  m.ButtonSource = &click;

  // Clip lengths are in seconds.
  m.buttonSound = named_clip("buttonSound", 0.15);
  m.callChips = named_clip("callChips", 0.6);
  m.cardFold = named_clip("cardFold", 0.4);
  m.cardShuffling = named_clip("cardShuffling", 1.2);
  m.cardReveling = named_clip("cardReveling", 0.5);
  m.chat = named_clip("chat", 0.3);
  m.popupSound = named_clip("popupSound", 0.3);
  m.turnSound = named_clip("turnSound", 0.5);
  m.winSound = named_clip("winSound", 1.5);
  m.bootChips = named_clip("bootChips", 0.6);
  m.checkSound = named_clip("checkSound", 0.3);
  return m;
}

}  // namespace feedback
