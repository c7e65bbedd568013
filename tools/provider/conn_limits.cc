#include "provider/conn_limits.h"

#include <map>
#include <mutex>

namespace zelk::provider::detail {

struct ConnCounter::State {
  std::mutex mu;
  int perAddress = 0;
  int total = 0;
  int held = 0;
  std::map<std::string, int, std::less<>> byAddress;
};

ConnCounter::ConnCounter(int perAddress, int total) : state_(std::make_shared<State>()) {
  state_->perAddress = perAddress;
  state_->total = total;
}

ConnCounter::Slot ConnCounter::Take(const std::string& address, Verdict* why) {
  Verdict v = Verdict::kTaken;
  {
    std::lock_guard lk(state_->mu);
    int& n = state_->byAddress[address];
    if (state_->total > 0 && state_->held >= state_->total) v = Verdict::kFull;
    else if (state_->perAddress > 0 && n >= state_->perAddress) v = Verdict::kAddressFull;
    if (v == Verdict::kTaken) {
      ++n;
      ++state_->held;
    } else if (n == 0) {
      state_->byAddress.erase(address);
    }
  }
  if (why) *why = v;
  if (v != Verdict::kTaken) return nullptr;
  // The state outlives the server: a connection may give its slot back after the end.
  auto state = state_;
  return Slot(static_cast<void*>(state.get()), [state, address](void*) {
    std::lock_guard lk(state->mu);
    --state->held;
    auto it = state->byAddress.find(address);
    if (it != state->byAddress.end() && --it->second == 0) state->byAddress.erase(it);
  });
}

int ConnCounter::Total() const {
  std::lock_guard lk(state_->mu);
  return state_->held;
}

}  // namespace zelk::provider::detail
