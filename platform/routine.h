// Step-wise routines as C++20 coroutines. A routine is made suspended; the
// behaviour that starts it runs its first step inside the start call. It then
// waits on an awaitable (a time, a condition, anything with is_done()) and is
// resumed on the main thread by the engine once that completes. Dropping a
// routine destroys its frame without resuming it.
#pragma once

#include <concepts>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace platform {

class Engine;

// co_await WaitSeconds{2.0}: resumes at the first frame whose clock has passed the delay.
struct WaitSeconds {
  double seconds;
};

// Resumes once the condition holds. Name it before awaiting it:
//   WaitUntil drained{[&] { return ...; }};
//   co_await drained;
// GCC 12 destroys a temporary operand of co_await twice, so a temporary whose
// callable owns anything (a captured shared_ptr) would be freed twice.
struct WaitUntil {
  std::function<bool()> condition;
};

template <typename T>
concept Completable = requires(const T& t) {
  { t.is_done() } -> std::convertible_to<bool>;
};

class Routine {
 public:
  struct promise_type {
    Engine* engine = nullptr;
    std::function<bool()> ready;  // what the routine waits for; empty when not waiting

    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();

    struct Suspend {
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<>) const noexcept {}
      void await_resume() const noexcept {}
    };
    Suspend await_transform(WaitSeconds w);
    Suspend await_transform(WaitUntil& w) {
      ready = w.condition;
      return {};
    }
    template <Completable T>
    Suspend await_transform(std::shared_ptr<T> item) {
      ready = [item] { return item->is_done(); };
      return {};
    }
    template <Completable T>
    Suspend await_transform(T& item) {
      ready = [&item] { return item.is_done(); };
      return {};
    }
  };

  Routine() = default;
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { reset(); }

  bool valid() const { return static_cast<bool>(h_); }
  bool done() const { return !h_ || h_.done(); }
  bool started() const { return started_; }
  // True when the item it waits for has completed (or it waits for nothing).
  bool can_advance() const { return !done() && (!h_.promise().ready || h_.promise().ready()); }
  // Runs the next step; returns whether the routine still waits afterwards.
  bool advance();
  void bind(Engine* e) {
    if (h_) h_.promise().engine = e;
  }

 private:
  explicit Routine(std::coroutine_handle<promise_type> h) : h_(h) {}
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  std::coroutine_handle<promise_type> h_;
  bool started_ = false;
};

}  // namespace platform
