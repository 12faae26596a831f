// Token bucket over the messages of one connection.
#pragma once

#include <algorithm>
#include <chrono>

namespace rooms {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // rate: messages per second on average (0: unlimited); burst: how many may come at once.
  RateLimiter(double rate, double burst)
      : rate_(rate), burst_(std::max(burst, rate)), tokens_(burst_) {}

  // Takes n messages arriving at now; false once the connection is over its rate.
  bool take(double n, Clock::time_point now = Clock::now()) {
    if (rate_ <= 0) return true;
    double dt = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    tokens_ = std::min(burst_, tokens_ + dt * rate_);
    tokens_ -= n;
    return tokens_ >= 0;
  }

 private:
  double rate_;
  double burst_;
  double tokens_;
  Clock::time_point last_ = Clock::now();
};

}  // namespace rooms
