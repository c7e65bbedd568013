// A few threads for password hashing (scrypt: tens of milliseconds and 16 MiB each), so
// that sign-ins never hold up the server's thread that carries every session; the queue
// is bounded, so a flood of sign-ins waits in line or is refused, never piles up.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk::devserver {

class HashPool {
 public:
  HashPool(int threads, size_t maxQueued);
  ~HashPool();  // finishes the jobs under way; the queued ones are dropped
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // Queues job; false when the queue is full or the pool stops.
  bool Submit(std::function<void()> job);

 private:
  void run();

  const size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zelk::devserver
