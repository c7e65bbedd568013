#include "app/pending_inventory.h"

#include <utility>

namespace zelk::app {

PendingInventory::PendingInventory(const base::Context& parent, CollectFunc collect) {
  auto [ctx, cancel] = base::WithCancel(parent);
  cancel_ = std::move(cancel);
  thread_ = std::jthread([this, ctx = std::move(ctx), collect = std::move(collect)] {
    proto::SysinfoResult r = collect(ctx);
    {
      std::lock_guard lk(mu_);
      result_ = std::move(r);
      done_ = true;
    }
    cv_.notify_all();
  });
}

PendingInventory::~PendingInventory() {
  cancel_();
  if (thread_.joinable()) thread_.join();
}

proto::SysinfoResult PendingInventory::Get() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return done_; });
  return result_;
}

}  // namespace zelk::app
