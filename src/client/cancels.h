// Operations under way that the technician may stop by name (commands by stream id,
// downloads by transfer id). Each is registered with its cancel function before it
// starts, so a cancel right behind the request finds it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace zelk::client {

template <class Key>
class Cancels {
 public:
  // The token lets an operation that ends remove only its own entry: a later one may
  // reuse the name.
  uint64_t Add(const Key& key, std::function<void()> cancel) {
    std::lock_guard lk(mu_);
    uint64_t token = ++next_;
    entries_[key] = {token, std::move(cancel)};
    return token;
  }
  void Remove(const Key& key, uint64_t token) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.token == token) entries_.erase(it);
  }
  // Calls the cancel function under key (outside the lock; it only signals). False when
  // nothing runs under that name.
  bool Cancel(const Key& key) {
    std::function<void()> cancel;
    {
      std::lock_guard lk(mu_);
      if (auto it = entries_.find(key); it != entries_.end()) cancel = it->second.cancel;
    }
    if (cancel) cancel();
    return static_cast<bool>(cancel);
  }
  // Cancels everything registered and forgets it.
  void CancelAll() {
    std::map<Key, Entry> all;
    {
      std::lock_guard lk(mu_);
      all.swap(entries_);
    }
    for (auto& [_, e] : all) e.cancel();
  }

 private:
  struct Entry {
    uint64_t token = 0;
    std::function<void()> cancel;
  };
  std::mutex mu_;
  std::map<Key, Entry> entries_;
  uint64_t next_ = 0;
};

}  // namespace zelk::client
