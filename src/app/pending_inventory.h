// The inventory collected on a thread of its own from the program's start: on Windows it takes
// seconds (PowerShell with CIM, Defender, licensing, hot fixes), and the first window must not
// wait for it. Only the first connection needs it, for the hello.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "proto/messages.h"

namespace zelk::app {

using CollectFunc = std::function<proto::SysinfoResult(const base::Context&)>;

class PendingInventory {
 public:
  // Starts collect under a context that ends with parent or with this object.
  PendingInventory(const base::Context& parent, CollectFunc collect);
  // Ends a collection still running (the Windows script is killed) and waits for its thread.
  ~PendingInventory();
  PendingInventory(const PendingInventory&) = delete;
  PendingInventory& operator=(const PendingInventory&) = delete;

  // The inventory, once collected (waits until then).
  proto::SysinfoResult Get();

 private:
  std::function<void()> cancel_;
  std::mutex mu_;  // guards the two fields below
  std::condition_variable cv_;
  bool done_ = false;
  proto::SysinfoResult result_;
  std::jthread thread_;  // last: started once the fields above exist, joined first
};

}  // namespace zelk::app
