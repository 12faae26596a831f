// Password hashing, session and reset tokens, and the attempt limiters.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace accounts {

struct HashCost {
  unsigned long long ops = 2;            // libsodium opslimit
  size_t mem_bytes = 64u * 1024 * 1024;  // libsodium memlimit
};

// Throws std::runtime_error when libsodium cannot start.
void init_crypto();

// argon2id in libsodium's self-describing string form. Slow by design: call
// it off the I/O thread.
std::string hash_password(std::string_view password, const HashCost& cost);
bool verify_password(std::string_view password, const std::string& stored);

// 256 random bits as 64 lowercase hex characters.
std::string new_token();
// What the database keeps of a token: its SHA-256, in hex.
std::string token_hash(std::string_view token);
bool is_token_shape(std::string_view token);

std::string email_key(std::string_view email);

// Attempts per key within a sliding window. An attempt counts from the
// moment it starts, so a burst sent at once is held to the limit as well as
// a series; one that turns out well is taken back with forget(). Not
// thread-safe: the caller locks.
class AttemptLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  AttemptLimiter(size_t max_attempts, std::chrono::seconds window)
      : max_(max_attempts), window_(window) {}

  bool blocked(const std::string& key, Clock::time_point now);
  void record(const std::string& key, Clock::time_point now);
  // Counts an attempt at now unless the key is blocked; false when blocked.
  bool try_begin(const std::string& key, Clock::time_point now);
  // Takes back the attempt counted at `at` (by try_begin or record).
  void forget(const std::string& key, Clock::time_point at);
  void clear(const std::string& key) { failures_.erase(key); }

 private:
  void prune(std::deque<Clock::time_point>& d, Clock::time_point now) const;
  size_t max_;
  std::chrono::seconds window_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace accounts
