// The game's sounds, synthesised: the cue sounds of the table and the
// buttons, and a short music loop whose end joins its start without a click
// (note tails that run past the end are folded back onto the beginning).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/render/art/art.h"

namespace art {
namespace {

constexpr int kRate = 44100;
constexpr float kPi = 3.14159265358979f;

using Buffer = std::vector<float>;

// The same noise on every build: the sounds are part of the reproducible art.
struct Noise {
  uint32_t s = 0x9e3779b9u;
  float next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return (s & 0xffffff) / float(0x800000) - 1;
  }
};

Buffer silence(float seconds) {
  return Buffer(static_cast<size_t>(seconds * kRate), 0.f);
}

// Adds a sample at index i, folding past the end when wrap is set (the loop).
void add(Buffer& b, size_t i, float v, bool wrap) {
  if (i < b.size())
    b[i] += v;
  else if (wrap)
    b[i % b.size()] += v;
}

// A struck tone: a few partials with their own decays.
void bell(Buffer& b, float at, float freq, float gain, float decay, bool wrap = false) {
  const size_t start = static_cast<size_t>(at * kRate);
  const size_t n = static_cast<size_t>(std::min(6.f / decay, 4.f) * kRate);
  for (size_t i = 0; i < n; ++i) {
    const float t = float(i) / kRate;
    const float attack = std::min(1.f, t * 400);
    const float v = std::sin(2 * kPi * freq * t) * std::exp(-t * decay) +
                    0.35f * std::sin(2 * kPi * freq * 2.01f * t) * std::exp(-t * decay * 1.8f) +
                    0.12f * std::sin(2 * kPi * freq * 3.02f * t) * std::exp(-t * decay * 3);
    add(b, start + i, gain * attack * v, wrap);
  }
}

// A chip striking a chip: a bright click with two short ringing partials.
void clack(Buffer& b, float at, float pitch, float gain, Noise& noise) {
  const size_t start = static_cast<size_t>(at * kRate);
  float prev = 0;
  for (size_t i = 0; i < static_cast<size_t>(0.09f * kRate); ++i) {
    const float t = float(i) / kRate;
    const float n = noise.next();
    const float hp = n - prev;  // a crude high-pass keeps the click thin
    prev = n;
    const float v = 0.6f * hp * std::exp(-t * 260) +
                    0.5f * std::sin(2 * kPi * 3100 * pitch * t) * std::exp(-t * 70) +
                    0.35f * std::sin(2 * kPi * 4700 * pitch * t) * std::exp(-t * 95);
    add(b, start + i, gain * v, false);
  }
}

// Filtered noise under an envelope: swishes and snaps of cards.
void rustle(Buffer& b, float at, float length, float rise, float cutoff, float gain, Noise& noise) {
  const size_t start = static_cast<size_t>(at * kRate);
  const float k = 1 - std::exp(-2 * kPi * cutoff / kRate);
  float lp = 0;
  for (size_t i = 0; i < static_cast<size_t>(length * kRate); ++i) {
    const float t = float(i) / kRate;
    lp += k * (noise.next() - lp);
    const float env = t < rise ? t / rise : std::exp(-(t - rise) * 6 / (length - rise + 1e-3f));
    add(b, start + i, gain * lp * env, false);
  }
}

struct Note {
  float at, freq, gain;
};

// Struck notes one after another, all with one decay.
Buffer chime(float seconds, std::initializer_list<Note> notes, float decay) {
  Buffer b = silence(seconds);
  for (const Note& n : notes) bell(b, n.at, n.freq, n.gain, decay);
  return b;
}

// A short click: a high struck note and a breath of noise.
Buffer click(float seconds, float freq, float gain, float decay, float noise_gain, Noise& noise) {
  Buffer b = silence(seconds);
  bell(b, 0, freq, gain, decay);
  rustle(b, 0, 0.01f, 0.001f, 9000, noise_gain, noise);
  return b;
}

void normalise(Buffer& b, float peak) {
  float m = 0;
  for (float v : b) m = std::max(m, std::fabs(v));
  if (m > 0)
    for (float& v : b) v *= peak / m;
  // Short fades keep the ends from clicking.
  const size_t f = std::min<size_t>(b.size() / 2, 64);
  for (size_t i = 0; i < f; ++i) b[b.size() - 1 - i] *= float(i) / f;
}

bool write_wav(const std::string& path, const Buffer& b) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = static_cast<uint32_t>(b.size() * 2);
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(data);
  for (float v : b) {
    const int s = static_cast<int>(std::lround(std::clamp(v, -1.f, 1.f) * 32767));
    u16(static_cast<uint16_t>(static_cast<int16_t>(s)));
  }
  if (!out) std::fprintf(stderr, "artgen: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

Buffer music() {
  // Eight bars of 4/4 at 100 beats a minute over Am - F - C - G, twice.
  const float beat = 60.f / 100;
  Buffer b = silence(32 * beat);
  auto hz = [](int midi) { return 440.f * std::pow(2.f, (midi - 69) / 12.f); };
  const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
  const int bass[4] = {45, 41, 48, 43};
  Noise noise;
  for (int bar = 0; bar < 8; ++bar) {
    const float t0 = bar * 4 * beat;
    const auto& ch = chords[bar % 4];
    // A soft electric-piano comp on beats 1 and 3 (and a push before 3).
    for (float off : {0.f, 1.5f, 2.f})
      for (int k = 0; k < 3; ++k) bell(b, t0 + off * beat, hz(ch[k] + 12), 0.10f, 3.2f, true);
    // Walking bass.
    const int steps[4] = {0, 7, 12, 7};
    for (int q = 0; q < 4; ++q)
      bell(b, t0 + q * beat, hz(bass[bar % 4] + steps[q] - 12), 0.32f, 5.5f, true);
    // Brushes on the off-beats.
    for (int q = 0; q < 4; ++q)
      rustle(b, t0 + (q + 0.5f) * beat, 0.08f, 0.005f, 6000, 0.05f, noise);
    // A little melody every second bar.
    if (bar % 2 == 1) {
      const int mel[4] = {ch[2] + 12, ch[1] + 12, ch[2] + 14, ch[0] + 12};
      for (int q = 0; q < 4; ++q)
        bell(b, t0 + (q * 0.75f + 0.5f) * beat, hz(mel[q] + 12), 0.07f, 4.f, true);
    }
  }
  float m = 0;
  for (float v : b) m = std::max(m, std::fabs(v));
  for (float& v : b) v *= 0.5f / m;  // no end fade: the loop must join
  return b;
}

}  // namespace

bool make_sounds(const std::string& dir) {
  bool ok = true;
  auto save = [&](const char* name, Buffer b, float peak = 0.8f) {
    normalise(b, peak);
    ok = write_wav(dir + "/" + name + ".wav", b) && ok;
  };
  Noise noise;
  save("buttonSound", click(0.07f, 1800, 0.6f, 90, 0.3f, noise), 0.6f);
  save("buttonClick", click(0.05f, 2400, 0.5f, 140, 0.4f, noise), 0.5f);
  save("turnSound", chime(0.7f, {{0, 880, 0.5f}, {0.14f, 1320, 0.5f}}, 6), 0.6f);
  save("chat", chime(0.35f, {{0, 1046.5f, 0.5f}, {0.09f, 1568, 0.4f}}, 12), 0.55f);
  save("popupSound",
       chime(0.4f, {{0, 659.25f, 0.5f}, {0.06f, 987.77f, 0.4f}, {0.12f, 1318.5f, 0.3f}}, 9), 0.55f);
  {
    Buffer b = silence(0.35f);
    for (float at : {0.f, 0.13f}) {
      const size_t s = static_cast<size_t>(at * kRate);
      for (size_t i = 0; i < static_cast<size_t>(0.09f * kRate); ++i) {
        const float t = float(i) / kRate;
        const float f = 170 - 60 * t / 0.09f;
        add(b, s + i, std::sin(2 * kPi * f * t) * std::exp(-t * 55), false);
      }
      rustle(b, at, 0.03f, 0.002f, 2500, 0.4f, noise);
    }
    save("checkSound", b);
  }
  {
    Buffer b = silence(0.3f);
    for (int i = 0; i < 3; ++i) clack(b, 0.05f * i, 1 + 0.04f * i, 0.8f, noise);
    save("bootChips", b);
  }
  {
    Buffer b = silence(0.45f);
    const float at[] = {0, 0.04f, 0.09f, 0.13f, 0.2f, 0.26f};
    for (int i = 0; i < 6; ++i) clack(b, at[i], 0.95f + 0.03f * (i % 3), 0.8f - 0.08f * i, noise);
    save("callChips", b);
  }
  {
    Buffer b = silence(0.4f);
    rustle(b, 0, 0.38f, 0.05f, 2200, 1, noise);
    save("cardFold", b, 0.6f);
  }
  {
    Buffer b = silence(0.22f);
    rustle(b, 0, 0.2f, 0.004f, 5000, 1, noise);
    bell(b, 0.004f, 620, 0.25f, 40);
    save("cardReveling", b, 0.6f);
  }
  {
    Buffer b = silence(1.0f);
    float t = 0;
    for (int i = 0; i < 26; ++i) {
      rustle(b, t, 0.03f, 0.002f, 4200, 0.9f, noise);
      t += 0.05f - 0.0012f * i;
    }
    rustle(b, t, 0.12f, 0.01f, 1800, 1.2f, noise);
    save("cardShuffling", b, 0.6f);
  }
  {
    Buffer b = silence(1.6f);
    const float notes[] = {523.25f, 659.25f, 783.99f, 1046.5f};
    for (int i = 0; i < 4; ++i) bell(b, 0.11f * i, notes[i], 0.5f, 3.5f);
    bell(b, 0.44f, 1318.5f, 0.3f, 2.5f);
    save("winSound", b, 0.7f);
  }
  ok = write_wav(dir + "/BGMusic.wav", music()) && ok;
  return ok;
}

}  // namespace art
