/*
 * Wraps libsodium for password hashes and tokens, and limits attempts by keeping their recent
 * times per key. init_crypto() has to succeed before the functions that use libsodium. new_token()
 * makes what is_token_shape() accepts, and token_hash() works on the token's hex text, not on the
 * raw bytes behind it. In AttemptLimiter, try_begin() is blocked() followed by record(), and both
 * drop the key's expired times first.
 */
#include "services/accounts/security.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace accounts {

void init_crypto() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
}

std::string hash_password(std::string_view password, const HashCost& cost) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.ops, cost.mem_bytes,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool verify_password(std::string_view password, const std::string& stored) {
  // The stored string carries its own salt and cost, so hashes made with an earlier HashCost still
  // verify.
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

std::string new_token() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // sodium_bin2hex writes a terminating NUL, so give it room.
  std::string out(64 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), raw, sizeof raw);
  out.resize(64);
  sodium_memzero(raw, sizeof raw);
  return out;
}

std::string token_hash(std::string_view token) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  std::string out(sizeof h * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), h, sizeof h);
  out.resize(sizeof h * 2);
  return out;
}

bool is_token_shape(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string email_key(std::string_view email) {
  std::string k(email);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

// Stops at the first time still inside the window, so it relies on times being added oldest first.
// An attempt exactly window_ old no longer counts.
void AttemptLimiter::prune(std::deque<Clock::time_point>& d, Clock::time_point now) const {
  while (!d.empty() && now - d.front() >= window_) d.pop_front();
}

bool AttemptLimiter::blocked(const std::string& key, Clock::time_point now) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return false;
  prune(it->second, now);
  if (it->second.empty()) {
    failures_.erase(it);
    return false;
  }
  return it->second.size() >= max_;
}

void AttemptLimiter::record(const std::string& key, Clock::time_point now) {
  // Keep the table bounded under a spray of distinct keys.
  if (failures_.size() > 100000) {
    for (auto it = failures_.begin(); it != failures_.end();) {
      prune(it->second, now);
      it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
  }
  auto& d = failures_[key];
  prune(d, now);
  d.push_back(now);
  // The newest max_ times are enough for blocked(): with max_ 5, a sixth record drops the oldest.
  if (d.size() > max_) d.pop_front();
}

bool AttemptLimiter::try_begin(const std::string& key, Clock::time_point now) {
  if (blocked(key, now)) return false;
  record(key, now);
  return true;
}

void AttemptLimiter::forget(const std::string& key, Clock::time_point at) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return;
  auto& d = it->second;
  // Only one entry goes when two attempts share the same time, and no time is removed if this one
  // was already pruned.
  if (auto f = std::find(d.begin(), d.end(), at); f != d.end()) d.erase(f);
  if (d.empty()) failures_.erase(it);
}

}  // namespace accounts
