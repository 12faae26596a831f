// The password-hashing threads behind a bounded queue. argon2id is slow by
// design, so an overload is refused at once (the caller answers 503) rather
// than queued without end. Registrations may hold at most half of the queue
// and wait in a line of their own, taken in turn with the other line, so a
// flood of them leaves a login waiting for one hash at most per thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace accounts {

class HashPool {
 public:
  enum class Kind { registration, other };

  // capacity counts the jobs queued and running; at least 2.
  HashPool(unsigned threads, size_t capacity);
  ~HashPool() { stop(); }
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // False, and the job dropped, when the queue is full or registrations
  // already hold their half.
  bool try_submit(Kind kind, std::function<void()> job);
  // Runs every job already queued, then joins the threads.
  void stop();

 private:
  struct Job {
    Kind kind;
    std::function<void()> run;
  };
  void loop();

  size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> registrations_;
  std::deque<Job> others_;
  bool registration_next_ = false;  // whose turn it is when both lines wait
  size_t held_ = 0;                 // jobs queued or running
  size_t held_registrations_ = 0;   // of which registrations
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace accounts
