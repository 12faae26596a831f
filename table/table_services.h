// What the table reaches outside itself: the account client (chip changes and
// hand counters) and the sound manager (cues and vibration). Those modules
// plug their implementations into the engine's slots; the table only calls
// through these interfaces, and a missing service is skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"

namespace table {

enum class SoundCue {
  buttonSound,
  bootChips,
  callChips,
  checkSound,
  cardFold,
  winSound,
  turnSound,
  cardReveling,
  cardShuffling,
};
std::string_view cue_name(SoundCue cue);

// Kept alive by its owner; the engine slot forgets it when the owner goes.
class EngineService {
 public:
  EngineService() = default;
  EngineService(const EngineService&) = delete;
  EngineService& operator=(const EngineService&) = delete;
  virtual ~EngineService() = default;
  bool is_destroyed() const { return false; }
  std::weak_ptr<const void> life() const { return life_; }

 private:
  std::shared_ptr<const void> life_ = std::make_shared<int>(0);
};

// `WebApisData`: the signed chip change of the local player and the hand counters.
class AccountReporter : public EngineService {
 public:
  virtual void CallUpdateChipsAPI(int32_t chips) = 0;
  virtual void CallGameCountAPI(std::string counter) = 0;  // "totalgame", "WinningGame"
};

// `SoundVibrationManager.ins`.
class FeedbackPlayer : public EngineService {
 public:
  virtual void PlaySound(SoundCue cue) = 0;
  virtual void PlayVibration() = 0;
};

template <typename T>
void install_service(platform::Engine& engine, T& service) {
  engine.slot<T>() = platform::WeakRef<T>(&service, service.life());
}

// The installed services of an engine, or nullptr.
AccountReporter* account_of(platform::Engine& engine);
FeedbackPlayer* feedback_of(platform::Engine& engine);

// Records what was sent and played (tests, and a stand-in until the real ones land).
class RecordingAccount final : public AccountReporter {
 public:
  void CallUpdateChipsAPI(int32_t chips) override { chipChanges.push_back(chips); }
  void CallGameCountAPI(std::string counter) override { gameCounts.push_back(std::move(counter)); }
  std::vector<int32_t> chipChanges;
  std::vector<std::string> gameCounts;
};

class RecordingFeedback final : public FeedbackPlayer {
 public:
  void PlaySound(SoundCue cue) override { sounds.push_back(cue); }
  void PlayVibration() override { ++vibrations; }
  size_t count(SoundCue cue) const {
    size_t n = 0;
    for (SoundCue c : sounds) n += c == cue;
    return n;
  }
  std::vector<SoundCue> sounds;
  int vibrations = 0;
};

}  // namespace table
