// The table's cues and vibrations (its FeedbackPlayer) played by the scene's
// SoundVibrationManager: each table cue is the manager's clip of that name.
#pragma once

#include <memory>
#include <string_view>

#include "feedback/sound_vibration_manager.h"
#include "platform/object.h"
#include "table/table_services.h"

namespace feedback {

const platform::AudioClip& clip_for(const SoundVibrationManager& m, table::SoundCue cue);

class ManagerFeedback final : public table::FeedbackPlayer {
 public:
  explicit ManagerFeedback(platform::Engine& engine) : engine_(engine) {}
  // Through SoundVibrationManager.ins; nothing when the scene has none.
  void PlaySound(table::SoundCue cue) override;
  void PlayVibration() override;

 private:
  platform::Engine& engine_;
};

// On the manager's object: plugs a ManagerFeedback into the engine while the
// scene lives, unless a player is installed already (a test's recorder).
class TableCueLink : public platform::Behaviour {
 public:
  void on_created() override;
  std::string_view class_name() const override { return "TableCueLink"; }

 private:
  std::unique_ptr<ManagerFeedback> feedback_;
};

}  // namespace feedback
