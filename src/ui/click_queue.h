// Menu clicks handed from the platform's loop thread to the tray's click loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zelk::ui {

class ClickQueue {
 public:
  void Push(int item) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      items_.push_back(item);
    }
    cv_.notify_one();
  }

  // Makes every waiter, now and later, answer -1.
  void Close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  int Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || !items_.empty(); });
    if (closed_) return -1;
    int item = items_.front();
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> items_;
  bool closed_ = false;
};

}  // namespace zelk::ui
