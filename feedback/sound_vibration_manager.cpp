/*
 * Reads two stored switches at the first frame and lets them decide whether cues, music and
 * vibration happen. A toggle flips the flag, stores it and updates its button, then acts on the
 * new setting at once. Other code reaches the manager through a weak reference held per engine.
 */
#include "feedback/sound_vibration_manager.h"

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/widgets.h"

namespace feedback {

namespace {

constexpr std::string_view kSoundKey = "IsSoundOn";
constexpr std::string_view kVibrationKey = "IsVibrationOn";

// A stored text counts as on only when it is exactly "true"; a missing key
// is written "true" first.
bool read_switch(platform::PrefStore& prefs, std::string_view key) {
  // Any other stored text, such as "True" or an empty one, reads as off.
  if (!prefs.has_key(key)) {
    prefs.set_string(key, "true");
    return true;
  }
  return prefs.get_string(key) == "true";
}

}  // namespace

platform::WeakRef<SoundVibrationManager>& SoundVibrationManager::ins(platform::Engine& engine) {
  return engine.slot<SoundVibrationManager>();
}

// Overwrites the reference of an earlier manager, so the newest one answers from its creation on.
// Its switches stay off until the first frame, and cues asked for before then are silent.
void SoundVibrationManager::on_created() {
  ins(engine()) = ref<SoundVibrationManager>();
}

// The switches are read first, since both pictures and the music depend on them.
void SoundVibrationManager::on_first_frame() {
  platform::PrefStore& prefs = engine().prefs();
  isSoundOn = read_switch(prefs, kSoundKey);
  isVibrationOn = read_switch(prefs, kVibrationKey);
  show(soundButton, isSoundOn);
  show(vibrateButton, isVibrationOn);
  PlayBGmusic();
}

// A missing button or one without an image is skipped; the setting still works.
void SoundVibrationManager::show(platform::Button* button, bool on) const {
  if (!button) return;
  if (auto* image = button->game_object().get_component<platform::Image>())
    image->set_picture(on ? onSprite : offSprite);
}

void SoundVibrationManager::ToggleSound() {
  platform::log_debug("togg Sound");
  isSoundOn = !isSoundOn;
  engine().prefs().set_string(kSoundKey, isSoundOn ? "true" : "false");
  show(soundButton, isSoundOn);
  PlayBGmusic();
}

void SoundVibrationManager::ToggleVibration() {
  isVibrationOn = !isVibrationOn;
  engine().prefs().set_string(kVibrationKey, isVibrationOn ? "true" : "false");
  show(vibrateButton, isVibrationOn);
  if (isVibrationOn) engine().device().vibrate();  // so the player feels the new setting
}

platform::AudioSource* SoundVibrationManager::cue_source() const {
  return game_object().get_component<platform::AudioSource>();
}

// Sound off, an empty clip or a missing source each end the call quietly.
void SoundVibrationManager::PlaySound(const platform::AudioClip& audioClip) {
  if (!isSoundOn || !audioClip) return;
  platform::AudioSource* source = cue_source();
  if (!source) return;
  source->set_clip(audioClip);
  source->play();
}

void SoundVibrationManager::PlayVibration() {
  if (isVibrationOn) engine().device().vibrate();
}

// Uses its own source, so a cue still playing on the cue source is not replaced.
void SoundVibrationManager::ButtonClick() {
  if (isSoundOn && ButtonSource) ButtonSource->play();
}

void SoundVibrationManager::PlayBGmusic() {
  if (!BGMusic) return;
  if (isSoundOn) {
    BGMusic->play();
  } else {
    BGMusic->stop();
  }
}

}  // namespace feedback
