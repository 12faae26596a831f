/*
 * Worker threads sleep on cv_ until try_submit() queues a job, run it with mu_ released and only
 * then give its place back. That one mutex guards both lines, the counters and the stop flag. Once
 * stop() has set the flag, new jobs are refused while the workers empty the lines and exit.
 */
#include "services/accounts/hash_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace accounts {

// With a capacity of at least 2 the registrations' half is never 0; a capacity of 5 lets them hold
// 2.
HashPool::HashPool(unsigned threads, size_t capacity) : capacity_(std::max<size_t>(2, capacity)) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i)
    threads_.emplace_back([this] {
      // Below the I/O thread and the writers, so that a burst of logins
      // slows chip changes as little as it can.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
      loop();
    });
}

bool HashPool::try_submit(Kind kind, std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    bool registration = kind == Kind::registration;
    if (stopping_ || held_ >= capacity_ || (registration && held_registrations_ >= capacity_ / 2))
      return false;
    ++held_;
    if (registration) ++held_registrations_;
    (registration ? registrations_ : others_).push_back({kind, std::move(job)});
  }
  cv_.notify_one();
  return true;
}

void HashPool::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void HashPool::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !registrations_.empty() || !others_.empty(); });
      if (registrations_.empty() && others_.empty()) return;  // stopping and drained
      bool take_registration = others_.empty() || (!registrations_.empty() && registration_next_);
      auto& line = take_registration ? registrations_ : others_;
      // Passes the turn to the other line, so two waiting lines alternate.
      registration_next_ = !take_registration;
      job = std::move(line.front());
      line.pop_front();
    }
    job.run();
    std::lock_guard lock(mu_);
    --held_;
    if (job.kind == Kind::registration) --held_registrations_;
  }
}

}  // namespace accounts
