// SoundVibrationManager: the player's sound and vibration settings (kept in
// the device preference store as "true"/"false" texts, shown on two on/off
// buttons), the background music, and the one way the game plays a cue or
// vibrates. Each scene that plays sounds holds one; the most recently created
// is SoundVibrationManager.ins of its engine.
#pragma once

#include <string_view>

#include "platform/device.h"
#include "platform/object.h"

namespace platform {
class AudioSource;
class Button;
}  // namespace platform

namespace feedback {

class SoundVibrationManager : public platform::Behaviour {
 public:
  platform::Picture onSprite;                 // on a settings button whose setting is on
  platform::Picture offSprite;                // on a settings button whose setting is off
  platform::Button* soundButton = nullptr;    // the sound on/off button
  platform::Button* vibrateButton = nullptr;  // the vibration on/off button
  platform::AudioClip buttonSound;            // a click; a seat object taking its seat
  platform::AudioClip callChips;              // chips paid into the pot by call
  platform::AudioClip cardFold;               // a fold, or a departure that ends the deal
  platform::AudioClip cardShuffling;          // a new deal is prepared
  platform::AudioClip cardReveling;           // hands turned face up at the showdown
  platform::AudioClip chat;                   // in the cue list; nothing plays it
  platform::AudioClip popupSound;             // in the cue list; nothing plays it
  platform::AudioClip turnSound;              // the local player's turn begins
  platform::AudioClip winSound;               // a deal ends with its winner
  platform::AudioClip bootChips;              // the boots are paid
  platform::AudioClip checkSound;             // a seat checks
  bool isSoundOn = false;                     // read from "IsSoundOn" at the first frame
  bool isVibrationOn = false;                 // read from "IsVibrationOn" at the first frame
  // The current instance of the engine (the most recently created).
  static platform::WeakRef<SoundVibrationManager>& ins(platform::Engine& engine);
  platform::AudioSource* BGMusic =
      nullptr;  // the background music (clip and looping set in the scene)
  platform::AudioSource* ButtonSource = nullptr;  // plays a click clip of its own

  void ToggleSound();
  void ToggleVibration();
  // Plays one cue on the cue source (the audio source on this object), from
  // its start, replacing the cue still playing; nothing while sound is off.
  void PlaySound(const platform::AudioClip& audioClip);
  void PlayVibration();
  void ButtonClick();
  void PlayBGmusic();

  // The cue source: the first audio source on this object, or nullptr.
  platform::AudioSource* cue_source() const;

  void on_created() override;
  void on_first_frame() override;
  std::string_view class_name() const override { return "SoundVibrationManager"; }

 private:
  void show(platform::Button* button, bool on) const;
};

}  // namespace feedback
