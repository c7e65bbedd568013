// Work the technician may ask for many times at once (folder listings, the
// inventory): each piece builds a whole answer before it is sent, so a flood of
// them running side by side would hold a flood of answers. At most `running`
// pieces run at a time, in the order they were asked for; at most `waiting`
// wait their turn, and a piece beyond that is refused, so its requester can be
// told at once. When the last running piece ends, the memory the answers took
// is handed back to the system.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zelk::client {

class BoundedWork {
 public:
  // start runs its argument on a thread of its own.
  BoundedWork(size_t running, size_t waiting, std::function<void(std::function<void()>)> start);

  // Runs fn in its turn; false, with fn dropped, when too many wait already.
  bool Add(std::function<void()> fn);

 private:
  void drain();

  const size_t maxRunning_, maxWaiting_;
  const std::function<void(std::function<void()>)> start_;
  std::mutex mu;
  std::deque<std::function<void()>> waiting_;
  size_t running_ = 0;
};

}  // namespace zelk::client
