// The sound objects every scene builds the same way: the manager's object
// with its cue source, a looping music source and the click source beside it,
// and the eleven cue clips, named after their fields.
#pragma once

#include <string>

#include "feedback/sound_vibration_manager.h"

namespace platform {
class GameObject;
}

namespace feedback {

// A clip by name and length; the audio output finds its sound by the name.
platform::AudioClip named_clip(std::string name, double seconds);

// Adds the manager to `object` with its cue source, and the children
// "BGMusic" and "ButtonSource" with theirs; returns the manager. The scene
// still sets the pictures and the two settings buttons.
SoundVibrationManager& add_sound_manager(platform::GameObject& object);

}  // namespace feedback
