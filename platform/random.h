// Uniformly random integers for the game: a CSPRNG (libsodium) in play, a
// seeded deterministic source that tests inject.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A uniformly random integer from lo to hi, both inclusive (lo <= hi).
  virtual int32_t uniform_int(int32_t lo, int32_t hi) = 0;
};

// libsodium's randombytes_uniform: unbiased, cryptographically secure.
class SodiumRandom final : public RandomSource {
 public:
  SodiumRandom();
  int32_t uniform_int(int32_t lo, int32_t hi) override;
};

// `bytes` bytes of libsodium randomness as lowercase hex (ids, not secrets
// that must stay out of logs).
std::string random_hex(size_t bytes);

// xoshiro256** seeded through splitmix64, with rejection sampling so that the
// same seed gives the same sequence on every machine and compiler.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(uint64_t seed);
  int32_t uniform_int(int32_t lo, int32_t hi) override;
  uint64_t next_u64();

 private:
  uint64_t s_[4];
};

}  // namespace platform
