/*
 * Runs database jobs on one writer thread, a batch per transaction, and releases their callbacks
 * through deliver_ once the commit, and the flush where there is one, has finished. submit() and
 * submit_change() queue under mu_; loop() takes up to max_batch_ jobs and run_batch() executes
 * them in queue order, going over to one job at a time when a batch throws. With a separately
 * syncing repository, after_commit() passes the callbacks through unsynced_ to sync_loop(), which
 * flushes before it delivers.
 */
#include "services/accounts/writer.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace accounts {

Writer::Writer(std::unique_ptr<Repository> repo, size_t max_batch, Deliver deliver)
    : repo_(std::move(repo)),
      max_batch_(max_batch == 0 ? 1 : max_batch),
      deliver_(std::move(deliver)) {
  // Must be set before thread_ starts, because loop() and after_commit() test syncer_.joinable()
  // on that thread to choose their path.
  if (repo_->syncs_separately()) syncer_ = std::thread([this] { sync_loop(); });
  thread_ = std::thread([this] { loop(); });
}

Writer::~Writer() {
  stop();
}

void Writer::submit(Run run, Failed failed) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back({std::move(run), std::move(failed), {}, {}});
  }
  cv_.notify_one();
}

void Writer::submit_change(Change change, ChangeDone done, Failed failed) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back({{}, std::move(failed), std::move(change), std::move(done)});
  }
  cv_.notify_one();
}

void Writer::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  // The writer is joined before the flusher is told to stop, since its last batches still go into
  // unsynced_. The joinable() checks let the destructor call stop() again after an explicit call.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(sync_mu_);
    sync_stopping_ = true;
  }
  sync_cv_.notify_all();
  if (syncer_.joinable()) syncer_.join();
}

void Writer::loop() {
  for (;;) {
    if (syncer_.joinable()) {
      // One batch ahead of the flush at most; meanwhile the queue grows.
      std::unique_lock lock(sync_mu_);
      sync_cv_.wait(lock, [this] { return unsynced_.empty(); });
    }
    std::deque<Job> batch;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      // Takes what is waiting without lingering for more: with max_batch_ 64 and 100 jobs queued,
      // the batches are 64 and 36.
      while (!queue_.empty() && batch.size() < max_batch_) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    run_batch(batch);
  }
}

void Writer::run_batch(std::deque<Job>& batch) {
  std::vector<Committed> done(batch.size());
  std::vector<ChangeResult> results(batch.size());
  try {
    auto t0 = std::chrono::steady_clock::now();
    bool only_changes =
        std::none_of(batch.begin(), batch.end(), [](const Job& j) { return j.run; });
    if (only_changes) {
      // The usual batch: the backend may commit it with the statement itself.
      std::vector<Change> changes;
      changes.reserve(batch.size());
      // Copied, not moved: if the batch fails, each job runs again from its own Change.
      for (const Job& j : batch) changes.push_back(j.change);
      results = repo_->apply_changes_committed(changes);
    } else {
      repo_->begin();
    }
    for (size_t i = 0; i < batch.size() && !only_changes;) {
      if (batch[i].run) {
        done[i] = batch[i].run(*repo_);
        ++i;
        continue;
      }
      // Neighbouring changes go to the repository in one call without overtaking a run job. For
      // run, change, change, run, the second step has i = 1 and end = 3, and its two results land
      // in slots 1 and 2.
      size_t end = i;
      std::vector<Change> changes;
      while (end < batch.size() && !batch[end].run) changes.push_back(batch[end++].change);
      std::vector<ChangeResult> r = repo_->apply_changes(changes);
      std::move(r.begin(), r.end(), results.begin() + static_cast<long>(i));
      i = end;
    }
    auto t1 = std::chrono::steady_clock::now();
    if (!only_changes) repo_->commit();
    auto t2 = std::chrono::steady_clock::now();
    ++transactions_;
    committed_jobs_ += batch.size();
    spdlog::trace("batch {} run {} us commit {} us", batch.size(),
                  std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count(),
                  std::chrono::duration_cast<std::chrono::microseconds>(t2 - t1).count());
    // Change replies are made where they are delivered, not on this thread.
    for (size_t i = 0; i < batch.size(); ++i)
      if (!batch[i].run) done[i] = [d = std::move(batch[i].change_done), r = results[i]] { d(r); };
  } catch (const std::exception& e) {
    try {
      repo_->rollback();
    } catch (const std::exception& r) {
      spdlog::error("rollback failed: {}", r.what());
    }
    // A job that fails alone is the culprit, so only its own failed callback gets the error. This
    // also ends the recursion below.
    if (batch.size() == 1) {
      spdlog::error("database error: {}", e.what());
      deliver_([failed = std::move(batch.front().failed), error = std::string(e.what())] {
        if (failed) failed(error);
      });
      return;
    }
    // Find the failing job by running each one alone.
    for (Job& j : batch) {
      // Each job now gets a transaction of its own, so the others still commit although one of
      // them fails.
      std::deque<Job> one;
      one.push_back(std::move(j));
      run_batch(one);
    }
    return;
  }
  after_commit(std::move(done));
}

void Writer::after_commit(std::vector<Committed> done) {
  if (!syncer_.joinable()) {
    deliver_([done = std::move(done)] {
      for (const Committed& c : done)
        if (c) c();
    });
    return;
  }
  {
    std::lock_guard lock(sync_mu_);
    unsynced_.push_back(std::move(done));
  }
  sync_cv_.notify_all();
}

void Writer::sync_loop() {
  for (;;) {
    std::vector<std::vector<Committed>> group;
    {
      std::unique_lock lock(sync_mu_);
      sync_cv_.wait(lock, [this] { return sync_stopping_ || !unsynced_.empty(); });
      if (unsynced_.empty()) return;  // stopping and drained
      // Takes everything committed so far, so one flush covers it all. That is usually one batch,
      // but a batch split after a failure adds an entry for each job that committed. Emptying
      // unsynced_ is also what lets the writer go on.
      group.swap(unsynced_);
    }
    sync_cv_.notify_all();  // the writer may run the next batch during the flush
    auto t0 = std::chrono::steady_clock::now();
    try {
      repo_->sync();
    } catch (const std::exception& e) {
      // The kernel may have dropped the pages it failed to write, so a retry
      // could report success for lost data. Stop here; recovery at the next
      // start keeps exactly what reached the disk, none of it acknowledged.
      spdlog::critical("flushing committed changes failed: {}", e.what());
      std::abort();
    }
    spdlog::trace(
        "flush of {} batches {} us", group.size(),
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    deliver_([group = std::move(group)] {
      for (const auto& done : group)
        for (const Committed& c : done)
          if (c) c();
    });
  }
}

}  // namespace accounts
