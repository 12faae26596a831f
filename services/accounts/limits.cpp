/*
 * Admits or refuses an attempt against several keys at once, either under mu_ in the local
 * limiters or as a job for the writer; whether writer_ is set decides which. admit() hands out a
 * ticket, and forget() needs that ticket to find what was counted. Results of writer jobs reach
 * the caller through callbacks, not return values.
 */
#include "services/accounts/limits.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace accounts {

Limits::Limits(const Rules& rules) : rules_(rules) {
  // One limiter per rule in the same order, because local() indexes them by the scope's number.
  for (const Rule& r : rules_) local_.emplace_back(r.max, r.window);
}

Limits::Limits(const Rules& rules, std::unique_ptr<Repository> shared, Writer::Deliver deliver)
    : Limits(rules) {
  // One attempt per transaction: its key locks are held for that alone.
  writer_ = std::make_unique<Writer>(std::move(shared), 1, std::move(deliver));
}

void Limits::stop() {
  if (writer_) writer_->stop();
}

void Limits::admit(std::vector<Key> keys, Done done, Failed failed) {
  Ticket t;
  t.keys = std::move(keys);
  if (!writer_) {
    t.at = AttemptLimiter::Clock::now();
    {
      // The lock spans the check and the recording. Otherwise two threads could both see the last
      // free place and both take it.
      std::lock_guard lock(mu_);
      t.admitted = std::none_of(t.keys.begin(), t.keys.end(),
                                [&](const Key& k) { return local(k.scope).blocked(k.key, t.at); });
      if (t.admitted)
        for (const Key& k : t.keys) local(k.scope).record(k.key, t.at);
    }
    return done(t);
  }
  std::vector<AttemptKey> stored;
  for (const Key& k : t.keys) {
    // The window is stored in milliseconds: 60 seconds become 60000.
    const Rule& r = rules_[static_cast<size_t>(k.scope)];
    // Neither e-mail nor client addresses are kept in the clear.
    stored.push_back({static_cast<int>(k.scope), token_hash(k.key), static_cast<int64_t>(r.max),
                      static_cast<int64_t>(r.window.count()) * 1000});
  }
  writer_->submit(
      [stored, t, done](Repository& repo) -> Writer::Committed {
        Ticket counted = t;
        counted.ids = repo.admit_attempts(stored);
        // No ids back means that nothing was counted, so the attempt is refused.
        counted.admitted = !counted.ids.empty();
        return [done, counted] { done(counted); };
      },
      [failed](const std::string&) { failed(); });
}

void Limits::forget(const Ticket& t, Scope scope) {
  if (!t.admitted) return;
  for (size_t i = 0; i < t.keys.size(); ++i) {
    if (t.keys[i].scope != scope) continue;
    if (!writer_) {
      std::lock_guard lock(mu_);
      local(scope).forget(t.keys[i].key, t.at);
      continue;
    }
    if (i >= t.ids.size()) continue;
    // Copied out because the job may run after the caller's ticket is gone.
    int64_t id = t.ids[i];
    writer_->submit(
        [id](Repository& repo) -> Writer::Committed {
          repo.forget_attempt(id);
          return {};
        },
        [](const std::string& e) { spdlog::warn("an attempt was not taken back: {}", e); });
  }
}

void Limits::clear(Scope scope, const std::string& key, std::function<void()> then) {
  if (!writer_) {
    {
      std::lock_guard lock(mu_);
      local(scope).clear(key);
    }
    return then();
  }
  writer_->submit(
      [scope, hashed = token_hash(key), then](Repository& repo) -> Writer::Committed {
        repo.clear_attempts(static_cast<int>(scope), hashed);
        return then;
      },
      [then](const std::string& e) {
        spdlog::warn("attempts were not cleared: {}", e);
        then();
      });
}

}  // namespace accounts
