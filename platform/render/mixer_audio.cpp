/*
 * Plays clips through SDL_mixer, giving each source id a mixer channel the first time it plays and
 * keeping that pairing afterwards. play() finds or assigns the channel, halts it, then takes the
 * loaded chunk from a cache keyed by file path. The cache owns the chunks until the destructor, so
 * a channel can go on reading one after play() returns.
 */
#include "platform/render/mixer_audio.h"

#include <SDL.h>

#include "platform/log.h"

namespace platform::render {

std::unique_ptr<MixerAudio> MixerAudio::open(std::string dir, std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("no audio: ") + SDL_GetError();
    return nullptr;
  }
  if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
    error = std::string("no sound device: ") + Mix_GetError();
    // No object exists yet whose destructor would shut the subsystem down, so it is done here.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  Mix_AllocateChannels(16);
  return std::unique_ptr<MixerAudio>(new MixerAudio(std::move(dir)));
}

// Playback is halted before the chunks are freed, because a playing channel still reads their
// samples.
MixerAudio::~MixerAudio() {
  Mix_HaltChannel(-1);
  for (auto& [file, c] : chunks_)
    if (c) Mix_FreeChunk(c);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Mix_Chunk* MixerAudio::chunk(const AudioClip& clip) {
  if (!clip) return nullptr;
  const std::string file = clip->path.empty() ? dir_ + "/" + clip->name + ".wav" : clip->path;
  auto it = chunks_.find(file);
  if (it != chunks_.end()) return it->second;
  Mix_Chunk* c = Mix_LoadWAV(file.c_str());
  if (!c) log_warning("audio: cannot load {}: {}", file, Mix_GetError());
  chunks_[file] = c;  // a failure is remembered too: one warning per file
  return c;
}

int MixerAudio::channel_of(uint64_t source) const {
  auto it = channels_.find(source);
  return it == channels_.end() ? -1 : it->second;
}

bool MixerAudio::playing(uint64_t source) const {
  const int ch = channel_of(source);
  return ch >= 0 && Mix_Playing(ch);
}

void MixerAudio::play(uint64_t source, const AudioClip& clip, bool loop) {
  int ch = channel_of(source);
  if (ch < 0) {
    // One channel per source, allocated as sources first play.
    if (next_channel_ >= Mix_AllocateChannels(-1)) Mix_AllocateChannels(next_channel_ + 8);
    // Numbers are handed out in order: the seventeenth source finds next_channel_ at 16, and the
    // pool grows to 24.
    ch = next_channel_++;
    channels_[source] = ch;
  }
  // Halting before the lookup means that a null or unreadable clip still silences the source.
  Mix_HaltChannel(ch);
  Mix_Chunk* c = chunk(clip);
  if (!c) return;
  if (Mix_PlayChannel(ch, c, loop ? -1 : 0) < 0)
    log_warning("audio: cannot play {}: {}", clip->name, Mix_GetError());
}

void MixerAudio::stop(uint64_t source) {
  const int ch = channel_of(source);
  if (ch >= 0) Mix_HaltChannel(ch);
}

}  // namespace platform::render
