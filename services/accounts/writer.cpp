#include "services/accounts/writer.h"

#include <spdlog/spdlog.h>

#include <vector>

namespace accounts {

Writer::Writer(std::unique_ptr<Repository> repo, size_t max_batch)
    : repo_(std::move(repo)), max_batch_(max_batch == 0 ? 1 : max_batch) {
  thread_ = std::thread([this] { loop(); });
}

Writer::~Writer() {
  stop();
}

void Writer::submit(Run run, Failed failed) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back({std::move(run), std::move(failed)});
  }
  cv_.notify_one();
}

void Writer::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Writer::loop() {
  for (;;) {
    std::deque<Job> batch;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      while (!queue_.empty() && batch.size() < max_batch_) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    run_batch(batch);
  }
}

void Writer::run_batch(std::deque<Job>& batch) {
  std::vector<Committed> done;
  done.reserve(batch.size());
  try {
    repo_->begin();
    for (Job& j : batch) done.push_back(j.run(*repo_));
    repo_->commit();
  } catch (const std::exception& e) {
    try {
      repo_->rollback();
    } catch (const std::exception& r) {
      spdlog::error("rollback failed: {}", r.what());
    }
    if (batch.size() == 1) {
      spdlog::error("database error: {}", e.what());
      batch.front().failed(e.what());
      return;
    }
    // Find the failing job by running each one alone.
    for (Job& j : batch) {
      std::deque<Job> one;
      one.push_back(std::move(j));
      run_batch(one);
    }
    return;
  }
  for (Committed& c : done)
    if (c) c();
}

}  // namespace accounts
