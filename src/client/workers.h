// Threads started for a component, joined together when it finishes. Threads
// that have already ended are let go as new ones start, so a long session
// does not collect them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zelk::client {

class Workers {
 public:
  ~Workers() { JoinAll(); }

  void Spawn(std::function<void()> fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lk(mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      it = it->done->load() ? threads_.erase(it) : std::next(it);  // joins a finished thread at once
    }
    threads_.push_back({std::jthread([ends = ends_, fn = std::move(fn), done] {
                          fn();
                          {
                            std::lock_guard lk(ends->mu);
                            done->store(true);
                          }
                          ends->cv.notify_all();
                        }),
                        done});
  }

  // Joins every thread that ends within d and lets the others go (each holds
  // what it uses itself, so it may outlive the component). True when all ended.
  bool JoinFor(std::chrono::nanoseconds d) {
    std::list<Entry> all;
    {
      std::lock_guard lk(mu_);
      all.swap(threads_);
    }
    {
      std::unique_lock lk(ends_->mu);
      ends_->cv.wait_until(lk, std::chrono::steady_clock::now() + d, [&] {
        for (const auto& e : all)
          if (!e.done->load()) return false;
        return true;
      });
    }
    bool every = true;
    for (auto& e : all) {
      if (e.done->load()) continue;
      every = false;
      e.thread.detach();
    }
    return every;
  }

  // Joins every thread but the calling one (a thread that holds the last
  // reference to its component ends it).
  void JoinAll() {
    std::list<Entry> all;
    {
      std::lock_guard lk(mu_);
      all.swap(threads_);
    }
    for (auto& e : all) {
      if (e.thread.get_id() == std::this_thread::get_id()) e.thread.detach();
    }
    all.clear();  // jthread joins
  }

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Shared with the threads, which may outlive this object.
  struct Ends {
    std::mutex mu;
    std::condition_variable cv;
  };
  std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
  std::mutex mu_;
  std::list<Entry> threads_;
};

}  // namespace zelk::client
