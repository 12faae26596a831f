// The single database writer with group commit: every job queued while the
// previous transaction was committing runs in the next one, and each job's
// reply is released only after that transaction is durable. When the
// repository flushes separately (Repository::syncs_separately), a second
// thread makes committed batches durable while the writer runs the next one;
// the writer runs at most one batch ahead of the flush, so the queue keeps
// filling batches while the disk is busy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  // Repository::apply_changes call. done runs through deliver once the
  // change is durable, so replies are built off the writer thread.
  using ChangeDone = std::function<void(const ChangeResult&)>;
  void submit_change(Change change, ChangeDone done, Failed failed);
  // Finishes every queued job, then joins the thread.
  void stop();

  // Transactions committed, and the jobs they held.
  uint64_t transactions() const { return transactions_; }
  uint64_t committed_jobs() const { return committed_jobs_; }

 private:
  struct Job {
    Run run;  // empty for a change
    Failed failed;
    Change change;
    ChangeDone change_done;
  };
  void loop();
  void run_batch(std::deque<Job>& batch);
  // Delivers now, or once the next flush has finished.
  void after_commit(std::vector<Committed> done);
  void sync_loop();

  std::unique_ptr<Repository> repo_;
  size_t max_batch_;
  Deliver deliver_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;

  std::mutex sync_mu_;
  std::condition_variable sync_cv_;               // the flusher waits for work, the writer for room
  std::vector<std::vector<Committed>> unsynced_;  // committed, not yet in a flush
  bool sync_stopping_ = false;
  std::thread syncer_;

  std::atomic<uint64_t> transactions_{0};
  std::atomic<uint64_t> committed_jobs_{0};
};

}  // namespace accounts
