// The open connections of poker-accounts, by client address: the caps per
// address and in all, the requests in flight, and the idle connections that
// are closed to make room (at the cap, when descriptors run out, at a stop).
// Shared by the I/O threads, so every member locks or is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace accounts {

class ConnectionTable {
  struct Entry {
    std::string client;
    bool idle = true;  // waiting for a request
    std::chrono::steady_clock::time_point idle_since;
    std::function<void()> close;  // asks the connection to close, from any thread
  };

 public:
  using Handle = std::list<Entry>::iterator;

  ConnectionTable(size_t max_total, size_t max_per_client)
      : max_total_(max_total), max_per_client_(max_per_client) {}

  // Registers a connection, idle. Nothing when its address holds its share
  // already, or when every connection is busy at the cap; at the cap the
  // longest idle one is asked to close to make room.
  std::optional<Handle> open(const std::string& client, std::function<void()> close);
  void release(Handle h);
  void set_idle(Handle h, bool idle);
  // Asks the longest idle connection to close; false when none is idle.
  bool close_longest_idle();
  // At a stop: every idle connection is asked to close, and those that finish
  // their request close after it (see draining()).
  void begin_drain();
  bool draining() const { return draining_; }
  size_t size() const;

  // Requests read and not yet answered.
  void request_started() { ++in_flight_; }
  void request_finished() { --in_flight_; }
  int in_flight() const { return in_flight_; }

 private:
  bool close_longest_idle_locked();

  const size_t max_total_;
  const size_t max_per_client_;
  mutable std::mutex mu_;
  std::list<Entry> entries_;
  std::unordered_map<std::string, size_t> per_client_;
  std::atomic<bool> draining_{false};
  std::atomic<int> in_flight_{0};
};

}  // namespace accounts
