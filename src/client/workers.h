// Threads started for a component, joined together when it finishes. Threads
// that have already ended are let go as new ones start, so a long session
// does not collect them.
#pragma once

#include <atomic>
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
    threads_.push_back({std::jthread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  }

  void JoinAll() {
    std::list<Entry> all;
    {
      std::lock_guard lk(mu_);
      all.swap(threads_);
    }
    all.clear();  // jthread joins
  }

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Entry> threads_;
};

}  // namespace zelk::client
