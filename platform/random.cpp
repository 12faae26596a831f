/*
 * Draws uniform integers from libsodium or from a seeded generator whose whole state is four
 * 64-bit words. Both widen the range to 64 bits before counting its values, and both avoid the
 * bias of a plain remainder.
 */
#include "platform/random.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace platform {

SodiumRandom::SodiumRandom() {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

std::string random_hex(size_t bytes) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium failed to initialise");
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a terminating NUL: 2 bytes need 5 characters, and pop_back() leaves
  // 4.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

int32_t SodiumRandom::uniform_int(int32_t lo, int32_t hi) {
  // In 32 bits hi - lo could overflow; the full range gives 2^32, one more than a uint32_t holds.
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
  if (span > UINT32_MAX) {  // the whole 32-bit range: any value is uniform
    uint32_t v;
    randombytes_buf(&v, sizeof v);
    return static_cast<int32_t>(v);
  }
  return static_cast<int32_t>(
      lo + static_cast<int64_t>(randombytes_uniform(static_cast<uint32_t>(span))));
}

namespace {
uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
uint64_t rotl(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}
}  // namespace

SeededRandom::SeededRandom(uint64_t seed) {
  // Each call advances the local copy of `seed`, so the four words come from successive steps.
  for (auto& s : s_) s = splitmix64(seed);
}

uint64_t SeededRandom::next_u64() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

int32_t SeededRandom::uniform_int(int32_t lo, int32_t hi) {
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
  // Reject the top partial block so every value is equally likely.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % span);
  // With span 6, UINT64_MAX % 6 is 3, so the top four values are redrawn and the rest divide
  // evenly by 6.
  uint64_t v;
  do {
    v = next_u64();
  } while (v >= limit);
  return static_cast<int32_t>(lo + static_cast<int64_t>(v % span));
}

}  // namespace platform
