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
  // What to do once the job's transaction has committed; runs through deliver.
  using Committed = std::function<void()>;
  // Runs inside the batch transaction. It may run twice: when another job of
  // the batch fails, the batch is rolled back and each job is re-run alone.
  // So it must not act outside the database; it returns what to do after commit.
  using Run = std::function<Committed(Repository&)>;
  using Failed = std::function<void(const std::string& error)>;
  // Hands a batch's callbacks to the thread that owns the replies, in one go.
  using Deliver = std::function<void(std::function<void()>)>;

  Writer(std::unique_ptr<Repository> repo, size_t max_batch, Deliver deliver);
  ~Writer();  // stop()

  void submit(Run run, Failed failed);
  // Chip changes and hand counters that arrive together are applied by one
  // Repository::apply_changes call.
  using ChangeDone = std::function<Committed(const ChangeResult&)>;
  void submit_change(Change change, ChangeDone done, Failed failed);
  // Finishes every queued job, then joins the thread.
  void stop();

 private:
  struct Job {
    Run run;  // empty for a change
    Failed failed;
    Change change;
    ChangeDone change_done;
  };
  void loop();
  void run_batch(std::deque<Job>& batch);

  std::unique_ptr<Repository> repo_;
  size_t max_batch_;
  Deliver deliver_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace accounts
