// The attempt limits of the service (failed logins, reset mails,
// registrations per client address): in memory when the service is alone on
// its database, in the database when several services share it, so that a
// load balancer spreading one client's attempts does not multiply the limit.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/accounts/security.h"
#include "services/accounts/writer.h"

namespace accounts {

class Limits {
 public:
  enum class Scope : int { login_email, login_client, reset_email, reset_client, registration };
  static constexpr size_t kScopes = 5;
  struct Rule {
    size_t max = 0;
    std::chrono::seconds window{0};
  };
  using Rules = std::array<Rule, kScopes>;  // by Scope
  struct Key {
    Scope scope;
    std::string key;
  };
  // The attempts admit() counted, to take back one of them later.
  struct Ticket {
    bool admitted = false;
    AttemptLimiter::Clock::time_point at;  // in memory
    std::vector<int64_t> ids;              // in the database, in the order of the keys
    std::vector<Key> keys;
  };
  using Done = std::function<void(const Ticket&)>;
  using Failed = std::function<void()>;

  // In memory.
  explicit Limits(const Rules& rules);
  // In the database, through a writer of their own on a connection of their own.
  Limits(const Rules& rules, std::unique_ptr<Repository> shared, Writer::Deliver deliver);

  bool shared() const { return writer_ != nullptr; }

  // Counts one attempt against every key at once, or against none when one
  // of them is at its limit; done is told which. In memory done runs before
  // admit returns; in the database it runs through the writer's deliver,
  // and failed instead when the database cannot answer.
  void admit(std::vector<Key> keys, Done done, Failed failed);
  // Takes back the ticket's attempt for one of its scopes.
  void forget(const Ticket& t, Scope scope);
  // Drops every attempt of one key, then runs then (through the deliver of
  // the writer in the database; at once in memory), whether or not the
  // database could do it.
  void clear(Scope scope, const std::string& key, std::function<void()> then);

  // Finishes what is queued for the database.
  void stop();

 private:
  AttemptLimiter& local(Scope s) { return local_[static_cast<size_t>(s)]; }
  Rules rules_;
  std::mutex mu_;  // the I/O threads share the limiters in memory
  std::vector<AttemptLimiter> local_;
  std::unique_ptr<Writer> writer_;
};

}  // namespace accounts
