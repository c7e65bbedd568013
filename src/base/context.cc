#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zelk::base {

const Error ErrCanceled = NewError("context canceled");
const Error ErrDeadlineExceeded = NewError("context deadline exceeded");

namespace {

// One thread serves every deadline of the process.
class TimerQueue {
 public:
  static TimerQueue& Get() {
    static TimerQueue* q = new TimerQueue();  // never destroyed: contexts may outlive static destruction
    return *q;
  }

  uint64_t Add(SteadyTime at, std::function<void()> fn) {
    std::lock_guard lk(mu_);
    uint64_t id = ++next_;
    timers_.emplace(std::make_pair(at, id), std::move(fn));
    cv_.notify_one();
    return id;
  }

  void Remove(SteadyTime at, uint64_t id) {
    std::lock_guard lk(mu_);
    timers_.erase(std::make_pair(at, id));
  }

 private:
  TimerQueue() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (timers_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto it = timers_.begin();
      if (it->first.first > std::chrono::steady_clock::now()) {
        // A copy: Remove may erase this timer (and its key) while we wait.
        SteadyTime at = it->first.first;
        cv_.wait_until(lk, at);
        continue;
      }
      auto fn = std::move(it->second);
      timers_.erase(it);
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ = 0;
  std::map<std::pair<SteadyTime, uint64_t>, std::function<void()>> timers_;
};

}  // namespace

namespace detail {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 0;
  uint64_t running_id = 0;  // callback being run by the cancelling thread
  std::thread::id runner;
  std::optional<SteadyTime> deadline;
  uint64_t timer_id = 0;
  Registration parent_reg;

  ~ContextState() {
    if (timer_id != 0) TimerQueue::Get().Remove(*deadline, timer_id);
  }

  void Cancel(const Error& why) {
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = why;
      runner = std::this_thread::get_id();
    }
    cv.notify_all();
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lk(mu);
        if (callbacks.empty()) {
          running_id = 0;
          break;
        }
        auto it = callbacks.begin();
        running_id = it->first;
        fn = std::move(it->second);
        callbacks.erase(it);
      }
      fn();
      {
        std::lock_guard lk(mu);
        running_id = 0;
      }
      cv.notify_all();
    }
    Registration from_parent;
    uint64_t timer = 0;
    {
      std::lock_guard lk(mu);
      from_parent = std::move(parent_reg);
      timer = std::exchange(timer_id, 0);
    }
    if (timer != 0) TimerQueue::Get().Remove(*deadline, timer);
  }
};

}  // namespace detail

Registration& Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void Registration::Reset() {
  auto s = state_.lock();
  state_.reset();
  uint64_t id = std::exchange(id_, 0);
  if (!s || id == 0) return;
  std::unique_lock lk(s->mu);
  if (s->callbacks.erase(id) > 0) return;
  if (s->runner == std::this_thread::get_id()) return;
  s->cv.wait(lk, [&] { return s->running_id != id; });
}

Context::Context() = default;

bool Context::Done() const {
  if (!s_) return false;
  std::lock_guard lk(s_->mu);
  return static_cast<bool>(s_->err);
}

Error Context::Err() const {
  if (!s_) return Error();
  std::lock_guard lk(s_->mu);
  return s_->err;
}

std::optional<SteadyTime> Context::Deadline() const {
  if (!s_) return std::nullopt;
  std::lock_guard lk(s_->mu);
  return s_->deadline;
}

void Context::Wait() const {
  if (!s_) {
    // Background never ends; a caller waiting on it waits for ever.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lk(m);
    cv.wait(lk, [] { return false; });
  }
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return static_cast<bool>(s_->err); });
}

bool Context::WaitUntil(SteadyTime t) const {
  if (!s_) {
    std::this_thread::sleep_until(t);
    return false;
  }
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_until(lk, t, [&] { return static_cast<bool>(s_->err); });
}

bool Context::WaitFor(std::chrono::nanoseconds d) const {
  return WaitUntil(std::chrono::steady_clock::now() + d);
}

Registration Context::OnDone(std::function<void()> fn) const {
  if (!s_) return Registration();
  {
    std::lock_guard lk(s_->mu);
    if (!s_->err) {
      uint64_t id = ++s_->next_id;
      s_->callbacks.emplace(id, std::move(fn));
      return Registration(s_, id);
    }
  }
  fn();
  return Registration();
}

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
  auto s = std::make_shared<detail::ContextState>();
  if (parent.s_) {
    std::lock_guard lk(parent.s_->mu);
    s->deadline = parent.s_->deadline;
  }
  std::weak_ptr<detail::ContextState> weak = s;
  // Register before publishing the child: a parent that has already ended cancels it at once.
  Registration reg = parent.OnDone([weak, ps = std::weak_ptr<detail::ContextState>(parent.s_)] {
    auto child = weak.lock();
    auto p = ps.lock();
    if (!child) return;
    Error why = ErrCanceled;
    if (p) {
      std::lock_guard lk(p->mu);
      why = p->err;
    }
    child->Cancel(why);
  });
  {
    std::lock_guard lk(s->mu);
    if (!s->err) s->parent_reg = std::move(reg);
  }
  return {Context(s), [weak] {
            if (auto c = weak.lock()) c->Cancel(ErrCanceled);
          }};
}

std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, SteadyTime deadline) {
  auto parent_deadline = parent.Deadline();
  if (parent_deadline && *parent_deadline <= deadline) return WithCancel(parent);
  auto [ctx, cancel] = WithCancel(parent);
  auto s = ctx.s_;
  std::weak_ptr<detail::ContextState> weak = s;
  if (deadline <= std::chrono::steady_clock::now()) {
    {
      std::lock_guard lk(s->mu);
      s->deadline = deadline;
    }
    s->Cancel(ErrDeadlineExceeded);
    return {ctx, cancel};
  }
  std::lock_guard lk(s->mu);
  s->deadline = deadline;
  if (!s->err) {
    s->timer_id = TimerQueue::Get().Add(deadline, [weak] {
      if (auto c = weak.lock()) c->Cancel(ErrDeadlineExceeded);
    });
  }
  return {ctx, cancel};
}

std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + timeout);
}

}  // namespace zelk::base
