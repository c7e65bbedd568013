// Cancellation contexts: a context ends when its owner cancels it, when its
// deadline passes, or when its parent ends. Callbacks registered with OnDone
// run once, when it ends; they must only signal (close a socket, wake a waiter)
// and never block, because cancels are called under component locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace zelk::base {

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

using SteadyTime = std::chrono::steady_clock::time_point;

namespace detail {
struct ContextState;
}

// Keeps an OnDone callback registered; destroying it unregisters the callback
// and, when the callback is running on another thread, waits for it to finish.
class Registration {
 public:
  Registration() = default;
  Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
  Registration& operator=(Registration&& o) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Reset(); }

  void Reset();

 private:
  friend class Context;
  Registration(std::weak_ptr<detail::ContextState> s, uint64_t id) : state_(std::move(s)), id_(id) {}
  std::weak_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  Context();  // a context that never ends (Background)

  bool Done() const;
  // Empty while running; ErrCanceled or ErrDeadlineExceeded once ended.
  Error Err() const;
  std::optional<SteadyTime> Deadline() const;

  void Wait() const;
  // True when the context ended within the wait.
  bool WaitFor(std::chrono::nanoseconds d) const;
  bool WaitUntil(SteadyTime t) const;

  // Runs fn once when the context ends (at once, on this thread, when it already has).
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

 private:
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&, SteadyTime);
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

inline Context Background() { return Context(); }

// The returned function cancels the new context; calling it more than once is harmless.
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, SteadyTime deadline);
std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);

}  // namespace zelk::base
