// The engine's audio output on SDL_mixer: each audio source plays on a
// channel of its own, so a new start replaces what that source was playing.
// A clip is read from its file, or by name from the art folder's sounds.
// Without a sound device open() fails and the caller keeps the silent output.
#pragma once

#include <SDL_mixer.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/audio.h"

namespace platform::render {

class MixerAudio : public AudioOutput {
 public:
  // Opens the mixer: null, with the reason, when there is no sound device.
  static std::unique_ptr<MixerAudio> open(std::string sounds_dir, std::string& error);
  ~MixerAudio() override;

  void play(uint64_t source, const AudioClip& clip, bool loop) override;
  void stop(uint64_t source) override;

  // The chunk a clip plays, loaded once (nullptr when it cannot be read).
  Mix_Chunk* chunk(const AudioClip& clip);
  int channel_of(uint64_t source) const;
  bool playing(uint64_t source) const;

 private:
  explicit MixerAudio(std::string sounds_dir) : dir_(std::move(sounds_dir)) {}
  std::string dir_;
  std::map<std::string, Mix_Chunk*> chunks_;  // by file
  std::map<uint64_t, int> channels_;          // source -> channel
  int next_channel_ = 0;
};

}  // namespace platform::render
