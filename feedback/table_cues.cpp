/*
 * Carries the table's sound and vibration requests to the manager of the current scene.
 * TableCueLink installs a ManagerFeedback as the engine's player, which looks the manager up anew
 * on each call and picks the clip through clip_for().
 */
#include "feedback/table_cues.h"

#include "platform/engine.h"

namespace feedback {

using table::SoundCue;

const platform::AudioClip& clip_for(const SoundVibrationManager& m, SoundCue cue) {
  switch (cue) {
    case SoundCue::buttonSound:
      return m.buttonSound;
    case SoundCue::bootChips:
      return m.bootChips;
    case SoundCue::callChips:
      return m.callChips;
    case SoundCue::checkSound:
      return m.checkSound;
    case SoundCue::cardFold:
      return m.cardFold;
    case SoundCue::winSound:
      return m.winSound;
    case SoundCue::turnSound:
      return m.turnSound;
    case SoundCue::cardReveling:
      return m.cardReveling;
    case SoundCue::cardShuffling:
      return m.cardShuffling;
  }
  // Reached only by a value with no case above; a reference must still be returned.
  return m.buttonSound;
}

void ManagerFeedback::PlaySound(SoundCue cue) {
  if (SoundVibrationManager* m = SoundVibrationManager::ins(engine_).get())
    m->PlaySound(clip_for(*m, cue));
}

void ManagerFeedback::PlayVibration() {
  if (SoundVibrationManager* m = SoundVibrationManager::ins(engine_).get()) m->PlayVibration();
}

void TableCueLink::on_created() {
  if (table::feedback_of(engine())) return;
  // Stored before installing, because the service is handed a reference to this object.
  feedback_ = std::make_unique<ManagerFeedback>(engine());
  table::install_service<table::FeedbackPlayer>(engine(), *feedback_);
}

}  // namespace feedback
