// The single database writer with group commit: every job queued while the
// previous transaction was committing runs in the next one, and each job's
// reply is released only after that transaction has committed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "services/accounts/repository.h"

namespace accounts {

class Writer {
 public:
  // What to do once the job's transaction has committed (runs on the writer
  // thread; post to the I/O thread from it).
  using Committed = std::function<void()>;
  // Runs inside the batch transaction. It may run twice: when another job of
  // the batch fails, the batch is rolled back and each job is re-run alone.
  // So it must not act outside the database; it returns what to do after commit.
  using Run = std::function<Committed(Repository&)>;
  using Failed = std::function<void(const std::string& error)>;

  Writer(std::unique_ptr<Repository> repo, size_t max_batch);
  ~Writer();  // stop()

  void submit(Run run, Failed failed);
  // Finishes every queued job, then joins the thread.
  void stop();

 private:
  struct Job {
    Run run;
    Failed failed;
  };
  void loop();
  void run_batch(std::deque<Job>& batch);

  std::unique_ptr<Repository> repo_;
  size_t max_batch_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace accounts
