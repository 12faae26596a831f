// Where the engine's audio sources play: the desktop client's mixer, or the
// silent output of headless runs and tests, which records every start and
// stop so a test can read what a player would have heard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"

namespace platform {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Source ids are unique per engine; a source plays one clip at a time, so a
  // new start replaces what that source was playing.
  virtual void play(uint64_t source, const AudioClip& clip, bool loop) = 0;
  virtual void stop(uint64_t source) = 0;
};

class SilentAudio : public AudioOutput {
 public:
  struct Played {
    uint64_t source;
    std::string clip;  // empty for a stop
    bool loop;
    friend bool operator==(const Played&, const Played&) = default;
  };
  void play(uint64_t source, const AudioClip& clip, bool loop) override {
    log_.push_back({source, clip ? clip->name : std::string(), loop});
  }
  void stop(uint64_t source) override { log_.push_back({source, {}, false}); }
  const std::vector<Played>& log() const { return log_; }
  void clear() { log_.clear(); }

 private:
  std::vector<Played> log_;
};

}  // namespace platform
