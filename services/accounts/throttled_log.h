// A log line for events that can come in floods (refused logins, a full
// queue, failing accepts): at most one line per interval, saying how many
// such events it stands for. Thread-safe.
#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

namespace accounts {

class ThrottledLog {
 public:
  explicit ThrottledLog(std::chrono::seconds interval = std::chrono::seconds(10))
      : interval_(interval) {}

  template <class... Args>
  void warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    size_t events;
    {
      std::lock_guard lock(mu_);
      ++events_;
      auto now = std::chrono::steady_clock::now();
      if (logged_ && now - last_ < interval_) return;
      logged_ = true;
      last_ = now;
      events = std::exchange(events_, 0);
    }
    std::string line = fmt::format(fmt, std::forward<Args>(args)...);
    if (events > 1)
      spdlog::warn("{} ({} such events since the last such line)", line, events);
    else
      spdlog::warn("{}", line);
  }

 private:
  std::chrono::seconds interval_;
  std::mutex mu_;
  bool logged_ = false;
  std::chrono::steady_clock::time_point last_{};
  size_t events_ = 0;
};

}  // namespace accounts
